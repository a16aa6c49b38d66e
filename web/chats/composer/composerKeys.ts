// What Enter does in the message field.

export interface EnterKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** An input method is composing: its Enter is never ours. */
  isComposing: boolean;
}

/** 'send', 'newline' (left to the field) or null for keys other than Enter. */
export function enterAction(event: EnterKey, ctrlEnter: boolean): 'send' | 'newline' | null {
  if (event.key !== 'Enter' || event.isComposing) return null;
  if (event.shiftKey) return 'newline';
  if (event.ctrlKey || event.metaKey) return 'send';
  return ctrlEnter ? 'newline' : 'send';
}

/** The field grows with its text up to this height, then scrolls. */
export const COMPOSER_MAX_HEIGHT_PX = 160;
