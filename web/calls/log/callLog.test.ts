import { describe, expect, it } from 'vitest';
import { create } from '@bufbuild/protobuf';
import { ChatSchema, ContentType, type Chat, type Timeline, type TimelineItem } from '../../session';
import { buildCallLog, missedSince } from './callLog';

const ME = 'me';
const DAY = 86_400_000;
const noon = new Date(2026, 4, 10, 12).getTime();

function call(at: number, over: Record<string, unknown> = {}, sender = 'peer', seq = at): TimelineItem {
  const content = new TextEncoder().encode(JSON.stringify({ call_id: `c${seq}`, ...over }));
  return { key: `s${seq}`, seq, type: ContentType.CALL, content, senderId: sender, createdAt: at, deleted: false } as TimelineItem;
}

function world(items: Record<string, TimelineItem[]>): [Record<string, Timeline>, Record<string, Chat>] {
  const timelines: Record<string, Timeline> = {};
  const chats: Record<string, Chat> = {};
  for (const [chatId, list] of Object.entries(items)) {
    timelines[chatId] = { items: list } as Timeline;
    chats[chatId] = create(ChatSchema, { id: chatId });
  }
  return [timelines, chats];
}

const shape = (groups: ReturnType<typeof buildCallLog>) => groups.map((g) => [g.chat.id, g.missed, g.count]);

describe('call log', () => {
  it('three missed calls of a chat on one day make one row; the next day starts another', () => {
    const [timelines, chats] = world({
      a: [call(noon - 3_000), call(noon - 2_000), call(noon - 1_000), call(noon + DAY)],
    });
    const groups = buildCallLog(timelines, chats, ME);
    expect(shape(groups)).toEqual([
      ['a', true, 1],
      ['a', true, 3],
    ]);
    expect(missedSince(groups, 0)).toBe(4);
    expect(missedSince(groups, noon)).toBe(1);
  });

  it('an answered call between two missed ones splits them into three rows', () => {
    const [timelines, chats] = world({
      a: [call(noon), call(noon + 1_000, { answered: true, duration_ms: 5_000 }), call(noon + 2_000)],
    });
    expect(shape(buildCallLog(timelines, chats, ME))).toEqual([
      ['a', true, 1],
      ['a', false, 1],
      ['a', true, 1],
    ]);
  });

  it('interleaves chats by time, leaves out deleted, unparsable and unknown-chat calls, and stops at the limit', () => {
    const broken = { ...call(noon + 500), content: new TextEncoder().encode('x') };
    const deleted = { ...call(noon + 600), deleted: true };
    const [timelines, chats] = world({
      a: [call(noon), call(noon + 2_000, {}, ME), broken, deleted],
      b: [call(noon + 1_000, { answered: true })],
    });
    timelines.gone = { items: [call(noon + 3_000)] } as Timeline;
    const groups = buildCallLog(timelines, chats, ME);
    expect(shape(groups)).toEqual([
      ['a', false, 1],
      ['b', false, 1],
      ['a', true, 1],
    ]);
    expect(groups[0].entry.outgoing).toBe(true);
    expect(shape(buildCallLog(timelines, chats, ME, 2))).toHaveLength(2);
  });
});
