// What the page's keyboard shortcuts may ask of the chat list while it is shown: focus its search
// field, or open the chat above or below the open one. The list registers itself on mount.

export interface ChatListHandle {
  focusSearch(): void;
  /** Opens the neighbour of the open chat (or the first chat); false when there is none. */
  openNeighbour(direction: -1 | 1): boolean;
}

let current: ChatListHandle | null = null;

export function registerChatList(handle: ChatListHandle): () => void {
  current = handle;
  return () => {
    if (current === handle) current = null;
  };
}

export function chatListHandle(): ChatListHandle | null {
  return current;
}

/** The id below or above the open one in list order, or the first when none is open. */
export function neighbourId(ids: readonly string[], activeId: string | undefined, direction: -1 | 1): string | null {
  const index = activeId === undefined ? -1 : ids.indexOf(activeId);
  if (index < 0) return ids[0] ?? null;
  return ids[index + direction] ?? null;
}
