// What message rendering and the conversation take from their neighbours: the phone-history
// link of the encryption module, and the user's preferences and company policies. Each neighbour
// fills in its part once at start-up with `provideSlots`. The defaults describe a page without
// that neighbour: no phone link, no company policy, Enter sends, nothing is downloaded on its own.
import { KeyValueStore } from '../../session';

export type PhoneAskState = 'loading' | 'failed' | null;

export interface Slots {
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
