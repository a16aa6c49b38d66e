// What the chat screens show of the areas above them, handed down by the page that mounts them:
// the link to the user's phone (history and files the server no longer keeps), the user's send key
// and automatic-download rule, the company's policies (saving, forwarding, phones in its directory),
// and the calls' buttons, banner and start. Without a host the screens show a page with none of
// these: no phone link, no company policy, the stored send key, nothing downloaded on its own, no
// call controls.
import { createContext, useContext, type ComponentType } from 'react';
import { KeyValueStore, type Chat } from '../session';

/** The phone's history link, as far as the chat screens use it. */
export interface PhoneLink {
  hasLink(): boolean;
  /** The seqs of the chat's rows from before this browser was linked, whenever they change. */
  askPhone(chatId: string, earlySeqs: number[]): void;
  retryAsk(chatId: string): void;
  /** The id of a copy of the attachment that the phone uploaded, or null. */
  mediaFromPhone(chatId: string, attachmentId: string): Promise<string | null>;
}

export interface ChatsHost {
  phone: PhoneLink;
  ctrlEnter: () => boolean;
  shouldAutoDownload: (kind: string, bytes: number) => boolean;
  useBlockSaveMedia: () => boolean;
  useBlockForwardToPersonal: () => boolean;
  /** Whether the company directory shows its people's phone numbers. */
  useShowPhones: () => boolean;
  /** The call buttons of the conversation's header. */
  CallButtons: ComponentType<{ chat: Chat }>;
  /** The banner of a call going on in the chat. */
  OngoingCallBanner: ComponentType<{ chat: Chat }>;
  startCall: (chat: Chat, video: boolean) => void;
}

export const NO_PHONE: PhoneLink = {
  hasLink: () => false,
  askPhone: () => undefined,
  retryAsk: () => undefined,
  mediaFromPhone: async () => null,
};

/** The send key preference as the chat preferences keep it (unscoped key `prefs`). */
function storedCtrlEnter(): boolean {
  const prefs = KeyValueStore.getJson<Record<string, unknown>>('prefs');
  return !!prefs && typeof prefs === 'object' && prefs.ctrlEnter === true;
}

const Nothing = () => null;

export const NO_HOST: ChatsHost = {
  phone: NO_PHONE,
  ctrlEnter: storedCtrlEnter,
  shouldAutoDownload: () => false,
  useBlockSaveMedia: () => false,
  useBlockForwardToPersonal: () => false,
  useShowPhones: () => true,
  CallButtons: Nothing,
  OngoingCallBanner: Nothing,
  startCall: () => undefined,
};

const ChatsHostContext = createContext<ChatsHost>(NO_HOST);

export const ChatsHostProvider = ChatsHostContext.Provider;

export function useChatsHost(): ChatsHost {
  return useContext(ChatsHostContext);
}
