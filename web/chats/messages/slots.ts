// What message rendering and the conversation take from neighbours that come later: the link to
// the user's phone (history and files the server no longer keeps), and the user's preferences and
// company policies. Each neighbour fills in its part once at start-up with `provideSlots`. The
// defaults describe a page without that neighbour: no phone link, no company policy, Enter sends,
// nothing is downloaded on its own.
import { KeyValueStore } from '../../session';

export interface Slots {
  // ---- the phone's history ----
  phoneHasLink: () => boolean;
  /** The seqs of the chat's rows from before this browser was linked, whenever they change. */
  askPhone: (chatId: string, earlySeqs: number[]) => void;
  retryPhoneAsk: (chatId: string) => void;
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
  phoneHasLink: () => false,
  askPhone: () => undefined,
  retryPhoneAsk: () => undefined,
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
