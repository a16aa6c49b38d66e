// The chat the user has open. Every other chat's window stays the size a chat-list answer gives
// it, so that a page that lives on in the tray all day does not hold every message it received.
import { useEffect } from 'react';
import { trimWindow, type Timeline } from './timeline';
import { TimelineStore } from './timelineStore';

let open: string | null = null;

export function openChatId(): string | null {
  return open;
}

/** The chat on screen (none: null); the chat left behind is cut back at once. */
export function setOpenChat(chatId: string | null): void {
  const left = open;
  open = chatId;
  if (left !== null && left !== chatId && TimelineStore.getTimeline(left)) TimelineStore.update(left, trimWindow);
}

/** A merge into a chat's timeline, followed by the cut when the chat is not open. */
export function windowed(chatId: string, timeline: Timeline): Timeline {
  return chatId === open ? timeline : trimWindow(timeline);
}

/** The messenger page tells the engine which chat it shows. */
export function useOpenChat(chatId: string | undefined): void {
  useEffect(() => setOpenChat(chatId ?? null), [chatId]);
}
