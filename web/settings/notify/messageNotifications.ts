// Desktop notifications and the chime for incoming messages, as ./messageArrivals gathers them.
// Nothing is said about the user's own messages, muted or archived chats, or the chat the user is
// looking at. The notifications of a session leave the system's list when it ends: the next user
// of the computer never finds them there.
import { useEffect, useRef } from 'react';
import { translate } from '../../core/i18n';
import {
  ACTIVE_ACCOUNT,
  BRAND_IMAGES,
  ChatsStore,
  myUserId,
  toTimelineItem,
  useSessionState,
  type Chat,
  type Message,
} from '../../session';
import { chatTitle, isMuted, isPersonalChat, messagePreview } from '../../chats';
import { getPolicies, WorkInfoStore } from '../work/workInfo';
import { watchArrivals } from './messageArrivals';
import { playMessageSound } from './messageSound';
import { NotifyPrefs } from './notifyPrefs';

export interface NotificationText {
  title: string;
  body: string;
}

export interface Surroundings {
  me: string | undefined;
  chat: Chat | undefined;
  pageVisible: boolean;
  openChatId: string | undefined;
  now: number;
}

/** Whether a message deserves attention at all (sound or notification). */
export function worthNotifying(message: Message, { me, chat, pageVisible, openChatId, now }: Surroundings): boolean {
  if (!chat || (me !== undefined && message.senderId === me)) return false;
  if (isMuted(chat, now) || chat.archived) return false;
  return !(pageVisible && chat.id === openChatId);
}

/** The title and body; in a work account the company is named, and its policy may hide the text. */
export function notificationText(
  message: Message,
  chat: Chat,
  me: string | undefined,
  company: { name: string; hideText: boolean } | null,
): NotificationText {
  const title = chatTitle(chat, me);
  const preview = messagePreview(toTimelineItem(message));
  const body = !isPersonalChat(chat) && message.senderName ? `${message.senderName}: ${preview}` : preview;
  if (!company) return { title, body };
  if (company.hideText) return { title: company.name, body: translate('notify.newMessage') };
  return { title: `${title} · ${company.name}`, body };
}

function activeCompany(): { name: string; hideText: boolean } | null {
  const name = WorkInfoStore.getState().info?.name || ACTIVE_ACCOUNT.work?.name || '';
  if (!ACTIVE_ACCOUNT.work || name === '') return null;
  return { name, hideText: getPolicies()?.hideNotificationText === true };
}

const pageVisible = () => document.visibilityState === 'visible';

/** The notifications this page shows for the current session. */
const shownNotifications = new Set<Notification>();

function closeShownNotifications(): void {
  for (const notification of shownNotifications) notification.close();
  shownNotifications.clear();
}

useSessionState.subscribe((state, previous) => {
  if (state.session?.userId !== previous.session?.userId) closeShownNotifications();
});

function show(text: NotificationText, chatId: string, openChat: (chatId: string) => void): void {
  try {
    const notification = new Notification(text.title, { body: text.body, icon: BRAND_IMAGES.badge, tag: chatId });
    shownNotifications.add(notification);
    notification.onclose = () => shownNotifications.delete(notification);
    notification.onclick = () => {
      window.focus();
      openChat(chatId);
      notification.close();
    };
  } catch {
    // a notification that cannot be shown is not worth a message
  }
}

export function notifyNewMessage(message: Message, openChatId: string | undefined, openChat: (chatId: string) => void): void {
  const me = myUserId();
  const chat = ChatsStore.getChat(message.chatId);
  const surroundings = { me, chat, pageVisible: pageVisible(), openChatId, now: Date.now() };
  if (!worthNotifying(message, surroundings)) return;
  const prefs = NotifyPrefs.getState();
  if (prefs.sound) playMessageSound();
  if (!prefs.enabled || surroundings.pageVisible) return;
  show(notificationText(message, surroundings.chat!, me, activeCompany()), message.chatId, openChat);
}

/** Mounted once by the messenger page; always uses the latest open chat and opener. */
export function useMessageNotifications(openChatId: string | undefined, openChat: (chatId: string) => void): void {
  const latest = useRef({ openChatId, openChat });
  latest.current = { openChatId, openChat };
  useEffect(
    () => watchArrivals((message) => notifyNewMessage(message, latest.current.openChatId, latest.current.openChat)),
    [],
  );
}
