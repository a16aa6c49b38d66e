import { create } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { ChatSchema, ChatType, ContentType, emptyTimeline, type Timeline, type TimelineItem } from '../../session';
import { searchMessages, snippetParts, SEARCH_HIT_LIMIT } from './messageSearch';

const item = (chatId: string, seq: number, text: string, extra: Partial<TimelineItem> = {}) =>
  ({ chatId, seq, key: `s${seq}`, text, type: ContentType.TEXT, deleted: false, createdAt: seq, senderId: 'p' }) as TimelineItem & typeof extra;

const timeline = (items: TimelineItem[]): Timeline => ({ ...emptyTimeline(), items });

describe('message search', () => {
  const chats = {
    a: create(ChatSchema, { id: 'a', type: ChatType.GROUP }),
    h: create(ChatSchema, { id: 'h', type: ChatType.GROUP, hidden: true }),
  };
  const timelines = {
    a: timeline([
      item('a', 1, 'Hello there'),
      item('a', 0, 'hello pending'),
      { ...item('a', 2, 'hello gone'), deleted: true },
      { ...item('a', 3, 'hello system'), type: ContentType.SYSTEM },
      { ...item('a', 4, 'hello sealed'), type: ContentType.MLS },
      item('a', 5, 'say HELLO'),
    ]),
    h: timeline([item('h', 9, 'hello hidden')]),
    gone: timeline([item('gone', 9, 'hello from a chat that left')]),
  };

  it('finds sent, live text messages of visible chats, newest first', () => {
    expect(searchMessages('hello', chats, timelines).map((hit) => hit.seq)).toEqual([5, 1]);
  });

  it('needs two characters and stops at 60 hits', () => {
    expect(searchMessages('h', chats, timelines)).toEqual([]);
    const many = { a: timeline(Array.from({ length: 80 }, (_, i) => item('a', i + 1, `hit ${i}`))) };
    const hits = searchMessages('hit', chats, many);
    expect(hits).toHaveLength(SEARCH_HIT_LIMIT);
    expect(hits[0].seq).toBe(80);
  });
});

describe('snippet', () => {
  it.each([
    ['a match near the start keeps the start', 'say  hello\nworld', 'HELLO', { before: 'say ', match: 'hello', after: ' world' }],
    [
      'a match far in starts 24 characters before it, marked as cut',
      'The quick brown fox jumps over the lazy dog and finds a bone',
      'bone',
      { before: '…he lazy dog and finds a ', match: 'bone', after: '' },
    ],
  ])('%s', (_, text, needle, parts) => {
    expect(snippetParts(text, needle)).toEqual(parts);
  });
});
