// The messenger's keyboard shortcuts: which action a key press asks for. The decision is pure;
// `runShortcut` carries it out through the chat list's handle and the page's own handlers.
import type { ChatListHandle } from '../../chats';

export type ShortcutAction =
  | { kind: 'inChatSearch' }
  | { kind: 'focusListSearch' }
  | { kind: 'moveRow'; direction: -1 | 1 }
  | { kind: 'escape' };

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
  isComposing: boolean;
}

export interface ShortcutContext {
  desktop: boolean;
  chatOpen: boolean;
}

export function shortcutFor(event: ShortcutKey, { desktop, chatOpen }: ShortcutContext): ShortcutAction | null {
  if (event.defaultPrevented || event.isComposing) return null;
  const command = event.ctrlKey || event.metaKey;
  const letter = event.key.toLowerCase();
  if (command && !event.altKey && !event.shiftKey && letter === 'f') {
    // In the browser Ctrl+F stays the browser's own find.
    if (!desktop) return null;
    return chatOpen ? { kind: 'inChatSearch' } : { kind: 'focusListSearch' };
  }
  if (command && !event.altKey && letter === 'k') return { kind: 'focusListSearch' };
  if (event.altKey && !command && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    return { kind: 'moveRow', direction: event.key === 'ArrowUp' ? -1 : 1 };
  }
  if (event.key === 'Escape' && chatOpen) return { kind: 'escape' };
  return null;
}

/** Elements that own Escape while they are open: modal dialogs and the message menu. */
const ESCAPE_OWNERS = '[aria-modal="true"], .modal, .msg-menu, .msg-menu-wrap';

export interface ShortcutHandlers {
  /** The chat list while it is shown (its search field and its rows). */
  chatList: () => ChatListHandle | null;
  openInChatSearch: () => void;
  closeSidePanel: () => void;
  /** Closes the information panel, else the in-chat search, else the chat. */
  escape: () => void;
}

/** Carries the action out; returns whether the key's default must be prevented. */
export function runShortcut(action: ShortcutAction, handlers: ShortcutHandlers): boolean {
  switch (action.kind) {
    case 'inChatSearch':
      handlers.openInChatSearch();
      return true;
    case 'focusListSearch': {
      handlers.closeSidePanel();
      // Once the panel over it has closed, the list's search field can take the focus.
      requestAnimationFrame(() => handlers.chatList()?.focusSearch());
      return true;
    }
    case 'moveRow':
      return handlers.chatList()?.openNeighbour(action.direction) ?? false;
    case 'escape':
      if (document.querySelector(ESCAPE_OWNERS)) return false;
      handlers.escape();
      return false;
  }
}
