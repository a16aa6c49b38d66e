// Loading earlier history that neither the server nor this device holds: the engine asks the phone
// link whether to ask, waits or stops, and shows what the phone's answer brought.
import { create } from '@bufbuild/protobuf';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ChatSchema,
  ChatsStore,
  MessageSchema,
  SyncEngine,
  TimelineStore,
  emptyTimeline,
  e2ee,
  phoneHistory,
  setE2eeManager,
  setPhoneHistory,
  type Message,
  type OlderFromPhone,
} from '../index';

const CHAT = 'c1';
/** The engine's plaintext stand-in and its absent phone link, put back after each test. */
const standIn = e2ee();
const noLink = phoneHistory();
const row = (seq: number) => create(MessageSchema, { chatId: CHAT, seq: BigInt(seq), senderId: 'b', content: new TextEncoder().encode(`m${seq}`) });

/** A chat whose server history for this device starts after seq 40, nothing stored here yet. */
function setUp(answer: OlderFromPhone, phoneRows: Message[]) {
  TimelineStore.reset();
  ChatsStore.setAll([create(ChatSchema, { id: CHAT, lastSeq: 60n })]);
  TimelineStore.init(CHAT, { ...emptyTimeline(60, 0, true), historyStart: 40, oldestLoaded: 41 });
  let stored: Message[] = [];
  setE2eeManager({ ...standIn, openedBefore: async (_chat, before, after) => stored.filter((m) => Number(m.seq) > after && Number(m.seq) < before) });
  const phone = {
    start: vi.fn(),
    stop: vi.fn(),
    olderFromPhone: vi.fn(() => answer),
    askEarlier: vi.fn(async () => {
      stored = phoneRows;
      return true;
    }),
  };
  setPhoneHistory(phone);
  return phone;
}

afterEach(() => {
  TimelineStore.reset();
  ChatsStore.reset();
  setE2eeManager(standIn);
  setPhoneHistory(noLink);
});

describe('earlier history from the phone', () => {
  it('"ask": the phone is asked below the history start and its messages are shown', async () => {
    const phone = setUp('ask', [row(38), row(39)]);
    await SyncEngine.loadOlder(CHAT);
    expect(phone.olderFromPhone).toHaveBeenCalledWith(CHAT, 41);
    expect(phone.askEarlier).toHaveBeenCalledWith(CHAT, 41, 50);
    const timeline = TimelineStore.getTimeline(CHAT)!;
    expect(timeline.items.map((i) => i.seq)).toEqual([38, 39]);
    expect([timeline.loadingOlder, timeline.noEarlier]).toEqual([false, false]);
  });

  it('"none": the history ends here; "wait": nothing changes', async () => {
    setUp('none', []);
    await SyncEngine.loadOlder(CHAT);
    expect(TimelineStore.getTimeline(CHAT)!.noEarlier).toBe(true);

    const phone = setUp('wait', []);
    await SyncEngine.loadOlder(CHAT);
    expect(phone.askEarlier).not.toHaveBeenCalled();
    expect(TimelineStore.getTimeline(CHAT)).toMatchObject({ noEarlier: false, loadingOlder: false });
  });
});
