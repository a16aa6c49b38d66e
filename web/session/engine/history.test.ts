// Loading earlier history that neither the server nor this device holds: the engine asks the phone
// link whether to ask, waits or stops, and shows what the phone's answer brought.
import { create } from '@bufbuild/protobuf';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { json, scriptFetch } from '../testing/scriptedFetch';
import {
  ChatSchema,
  toTimelineItem,
  ChatsStore,
  MessageSchema,
  SessionStore,
  SyncEngine,
  TimelineStore,
  emptyTimeline,
  e2ee,
  phoneHistory,
  setE2eeManager,
  setOpenChat,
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
  setOpenChat(null);
  SessionStore.setSession(null);
  vi.unstubAllGlobals();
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

describe('leaving a chat while older messages load', () => {
  const seqs = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  const wire = (seq: number) => ({ chat_id: CHAT, seq: String(seq), id: `m${seq}`, sender_id: 'b' });

  /** The chat is open with 11..100 loaded; leaving it cuts the window back to 61..100. */
  function openWithWindow(history: { historyStart: number; noOlder: boolean }) {
    TimelineStore.reset();
    ChatsStore.setAll([create(ChatSchema, { id: CHAT, lastSeq: 100n })]);
    const base = { ...emptyTimeline(100, 0, history.noOlder), historyStart: history.historyStart, oldestLoaded: 11 };
    TimelineStore.init(CHAT, { ...base, items: seqs(11, 100).map((seq) => toTimelineItem(row(seq))) });
    setOpenChat(CHAT);
  }

  it.each<[string, () => { asked: () => boolean; answer: () => void }]>([
    [
      'a page from the server',
      () => {
        openWithWindow({ historyStart: 0, noOlder: false });
        SessionStore.setSession({ userId: 'a', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });
        let answer!: () => void;
        scriptFetch(() => new Promise((resolve) => (answer = () => resolve(json(200, { messages: seqs(1, 10).map(wire) })))));
        return { asked: () => answer !== undefined, answer: () => answer() };
      },
    ],
    [
      'earlier messages from the phone',
      () => {
        openWithWindow({ historyStart: 10, noOlder: true });
        let answer!: (ok: boolean) => void;
        let asked = false;
        const stored = seqs(1, 10).map(row);
        setE2eeManager({ ...standIn, openedBefore: async (_c, before, after) => (asked ? stored.filter((m) => Number(m.seq) > after && Number(m.seq) < before) : []) });
        setPhoneHistory({
          start: vi.fn(),
          stop: vi.fn(),
          olderFromPhone: () => 'ask',
          askEarlier: () => new Promise<boolean>((resolve) => (answer = resolve)).then((ok) => (asked = ok)),
        });
        return { asked: () => answer !== undefined, answer: () => answer(true) };
      },
    ],
  ])('%s asked before the cut is dropped: no gap, and older messages can still be loaded', async (_name, setUpLoad) => {
    const { asked, answer } = setUpLoad();
    const loading = SyncEngine.loadOlder(CHAT);
    await vi.waitFor(() => expect(asked()).toBe(true));
    setOpenChat('elsewhere');
    answer();
    await loading;
    const timeline = TimelineStore.getTimeline(CHAT)!;
    expect(timeline.items.map((i) => i.seq)).toEqual(seqs(61, 100));
    expect(timeline).toMatchObject({ loadingOlder: false, noOlder: false, oldestLoaded: 61 });
  });
});
