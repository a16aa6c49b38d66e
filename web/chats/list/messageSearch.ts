// Search over the messages already in memory, and the snippet that shows a hit.
import { ContentType, type Chat, type Timeline, type TimelineItem } from '../../session';
import { isVisibleChat } from './chatRules';

export const SEARCH_HIT_LIMIT = 60;
export const MIN_MESSAGE_NEEDLE = 2;
const SNIPPET_LEAD = 24;

/** The newest matching messages of visible chats, at most 60; the needle is lower-cased already. */
export function searchMessages(
  needle: string,
  chats: Record<string, Chat>,
  timelines: Record<string, Timeline>,
  limit = SEARCH_HIT_LIMIT,
): TimelineItem[] {
  if (needle.length < MIN_MESSAGE_NEEDLE) return [];
  const hits: TimelineItem[] = [];
  for (const [chatId, timeline] of Object.entries(timelines)) {
    const chat = chats[chatId];
    if (!chat || !isVisibleChat(chat)) continue;
    for (const item of timeline.items) {
      if (item.seq === 0 || item.deleted) continue;
      if (item.type === ContentType.SYSTEM || item.type === ContentType.MLS) continue;
      if (item.text.toLowerCase().includes(needle)) hits.push(item);
    }
  }
  hits.sort((a, b) => b.createdAt - a.createdAt);
  return hits.slice(0, limit);
}

export interface Snippet {
  before: string;
  match: string;
  after: string;
}

/** White space runs as one space; the text from 24 characters before the first match, "…" when cut. */
export function snippetParts(text: string, needle: string): Snippet {
  const flat = text.replace(/\s+/g, ' ');
  const at = needle === '' ? -1 : flat.toLowerCase().indexOf(needle.toLowerCase());
  if (at < 0) return { before: flat, match: '', after: '' };
  const start = Math.max(0, at - SNIPPET_LEAD);
  return {
    before: (start > 0 ? '…' : '') + flat.slice(start, at),
    match: flat.slice(at, at + needle.length),
    after: flat.slice(at + needle.length),
  };
}
