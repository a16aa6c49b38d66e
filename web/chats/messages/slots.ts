// What message rendering and the conversation take from their neighbours: the call screens, the
// phone-history link of the encryption module, and the user's preferences and company policies.
// Each neighbour fills in its part once at start-up with `provideSlots`. The defaults describe a
// page without that neighbour: no call buttons or call rows, no phone link, no company policy,
// Enter sends, nothing is downloaded on its own.
import type { ComponentType } from 'react';
import { KeyValueStore, type Chat, type TimelineItem } from '../../session';

/** How a bubble and a preview show one CALL message (the calls module reads the message). */
export interface CallView {
  video: boolean;
  outgoing: boolean;
  missed: boolean;
  /** Translated texts. */
  title: string;
  subtitle: string;
  preview: string;
}

export type PhoneAskState = 'loading' | 'failed' | null;

export interface Slots {
  // ---- calls ----
  /** The voice and video buttons of the chat header. */
  CallButtons: ComponentType<{ chat: Chat }> | null;
  /** The banner of a group call running in the open chat. */
  OngoingCallBanner: ComponentType<{ chat: Chat }> | null;
  startCall: ((chat: Chat, video: boolean) => void) | null;
  /** A CALL message as the bubble shows it; null when its content does not parse. */
  describeCall: ((item: TimelineItem, meId: string) => CallView | null) | null;

  // ---- end-to-end encryption and the phone ----
  /** Where the end-to-end note goes: a seq, null (from the visible start) or undefined (no note). */
  useE2eStart: (chatId: string) => number | null | undefined;
  phoneHasLink: () => boolean;
  askPhone: (chatId: string, earlySeqs: number[]) => void;
  retryPhoneAsk: (chatId: string) => void;
  usePhoneAsk: (chatId: string) => PhoneAskState;
  /** The id of a copy of the attachment that the phone uploaded, or null. */
  mediaFromPhone: (chatId: string, attachmentId: string) => Promise<string | null>;

  // ---- preferences and company policies ----
  ctrlEnter: () => boolean;
  shouldAutoDownload: (kind: string, bytes: number) => boolean;
  useBlockSaveMedia: () => boolean;
  useBlockForwardToPersonal: () => boolean;
}

/** The send key preference as the chat preferences keep it (unscoped key `prefs`). */
function storedCtrlEnter(): boolean {
  const prefs = KeyValueStore.getJson<Record<string, unknown>>('prefs');
  return !!prefs && typeof prefs === 'object' && prefs.ctrlEnter === true;
}

const defaults: Slots = {
  CallButtons: null,
  OngoingCallBanner: null,
  startCall: null,
  describeCall: null,
  useE2eStart: () => undefined,
  phoneHasLink: () => false,
  askPhone: () => undefined,
  retryPhoneAsk: () => undefined,
  usePhoneAsk: () => null,
  mediaFromPhone: async () => null,
  ctrlEnter: storedCtrlEnter,
  shouldAutoDownload: () => false,
  useBlockSaveMedia: () => false,
  useBlockForwardToPersonal: () => false,
};

export const slots: Slots = { ...defaults };

/** Called once by a neighbour at start-up, before the first conversation renders. */
export function provideSlots(part: Partial<Slots>): void {
  Object.assign(slots, part);
}

/** Back to the defaults (tests). */
export function resetSlots(): void {
  Object.assign(slots, defaults);
}
