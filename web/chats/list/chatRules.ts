// What a chat is, as every screen asks it: its kind, whether it is muted, pinned or listed, who may
// post in it, its title on screen, the list order, and the mute durations with their labels.
import { currentIntlTag, translate } from '../../core/i18n';
import { dayDiff, formatTime } from '../../core/format';
import { ChatType, MemberRole, type Chat } from '../../session';
import { displayName } from '../users/displayName';

export function isPersonalChat(chat: Pick<Chat, 'type'>): boolean {
  return chat.type === ChatType.DIRECT || chat.type === ChatType.BUSINESS;
}

export function isGroupOrChannel(chat: Pick<Chat, 'type'>): boolean {
  return chat.type === ChatType.GROUP || chat.type === ChatType.CHANNEL;
}

export function isMuted(chat: Pick<Chat, 'mutedUntilMs'>, now: number = Date.now()): boolean {
  return Number(chat.mutedUntilMs) > now;
}

export function isPinned(chat: Pick<Chat, 'pinnedAtMs'>): boolean {
  return Number(chat.pinnedAtMs) > 0;
}

/** Hidden chats and call chats (those belong to the calls tab) are never listed. */
export function isVisibleChat(chat: Pick<Chat, 'hidden' | 'type'>): boolean {
  return !chat.hidden && chat.type !== ChatType.CALL;
}

const isAdmin = (chat: Pick<Chat, 'myRole'>) => chat.myRole === MemberRole.OWNER || chat.myRole === MemberRole.ADMIN;

export function canPostIn(chat: Pick<Chat, 'type' | 'myRole'>): boolean {
  if (chat.type === ChatType.CALL) return false;
  return chat.type !== ChatType.CHANNEL || isAdmin(chat);
}

export function canPinMessages(chat: Pick<Chat, 'type' | 'myRole'>): boolean {
  return isPersonalChat(chat) || isAdmin(chat);
}

/** The chat's name on screen; `myUserId` tells the chat with oneself apart. */
export function chatTitle(chat: Pick<Chat, 'type' | 'title' | 'peer'>, myUserId: string | undefined): string {
  if (chat.type === ChatType.DIRECT) {
    if (chat.peer && myUserId && chat.peer.id === myUserId) return translate('chats.saved');
    return displayName(chat.peer) || translate('chats.deletedAccount');
  }
  return chat.title || translate('chats.group');
}

/** Order of the list: pinned first (latest pin on top), then by activity, newest first. */
export function compareChats(
  a: Pick<Chat, 'pinnedAtMs'>,
  b: Pick<Chat, 'pinnedAtMs'>,
  activityA: number,
  activityB: number,
): number {
  const pinA = Number(a.pinnedAtMs);
  const pinB = Number(b.pinnedAtMs);
  if (pinA > 0 || pinB > 0) {
    if (pinA > 0 && pinB > 0) return pinB - pinA;
    return pinA > 0 ? -1 : 1;
  }
  return activityB - activityA;
}

// ---- mute ----

export const MUTE_FOREVER_MS = 253_402_214_400_000; // 9999-12-31T00:00:00Z

export const MUTE_OPTIONS: ReadonlyArray<{ key: string; durationMs: number | null }> = [
  { key: 'mute.h8', durationMs: 28_800_000 },
  { key: 'mute.week', durationMs: 604_800_000 },
  { key: 'mute.forever', durationMs: null },
];

export function muteUntil(durationMs: number | null, now: number = Date.now()): number {
  return durationMs === null ? MUTE_FOREVER_MS : now + durationMs;
}

const FOREVER_YEAR = 9999;

/** "Muted until …" for a muted chat, null otherwise. */
export function muteLabel(chat: Pick<Chat, 'mutedUntilMs'>, now: number = Date.now()): string | null {
  if (!isMuted(chat, now)) return null;
  const end = Number(chat.mutedUntilMs);
  if (new Date(end).getUTCFullYear() >= FOREVER_YEAR) return translate('mute.mutedForever');
  const days = -dayDiff(end, now);
  if (days === 0) return translate('mute.until', { time: formatTime(end) });
  if (days === 1) return translate('mute.untilTomorrow', { time: formatTime(end) });
  const date = new Intl.DateTimeFormat(currentIntlTag(), { day: 'numeric', month: 'long' }).format(end);
  return translate('mute.untilDate', { date });
}
