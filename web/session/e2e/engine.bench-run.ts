// Benchmark of the messaging engine (prints figures, checks nothing):
//   cd web && npm run bench:engine
import { getHeapStatistics, setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { create } from '@bufbuild/protobuf';
import { it } from 'vitest';
import { liveUrlCount } from '../engine/localUrls';
import { addUser, control, eventually, login, openPage, type Page } from './harness';

function measure(label: string, runs: number, fn: () => void): void {
  fn(); // warm-up
  const start = performance.now();
  for (let i = 0; i < runs; i++) fn();
  const each = (performance.now() - start) / runs;
  console.log(`${label}: ${each.toFixed(3)} ms per run (${runs} runs)`);
}

it('engine benchmark', async () => {
  const s = await import('../index');
  const row = (seq: number, init: Partial<{ type: number; target: number; sender: string; text: string }> = {}) =>
    create(s.MessageSchema, {
      chatId: 'c',
      seq: BigInt(seq),
      id: `m${seq}`,
      senderId: init.sender ?? `u${seq % 7}`,
      clientMsgId: `cm${seq}`,
      content: new TextEncoder().encode(init.text ?? `message ${seq}`),
      contentType: init.type ?? s.ContentType.TEXT,
      targetSeq: BigInt(init.target ?? 0),
      createdAtMs: BigInt(seq),
    });

  const big = s.mergeRows(s.emptyTimeline(), Array.from({ length: 10_000 }, (_, i) => row(i + 1)), false, 'me');
  const fresh = Array.from({ length: 50 }, (_, i) => row(10_001 + i));
  measure('mergeRows: 50 new rows into 10,000 items', 200, () => s.mergeRows(big, fresh, false, 'me'));
  const refreshed = Array.from({ length: 50 }, (_, i) => row(5_000 + i, { text: 'edited' }));
  measure('mergeRows: 50 changed rows in 10,000 items', 200, () => s.mergeRows(big, refreshed, true, 'me'));

  const types = [s.ContentType.REACTION, s.ContentType.EDIT, s.ContentType.POLL_VOTE, s.ContentType.DELETE];
  const entries = Array.from({ length: 1_000 }, (_, i) =>
    row(20_000 + i, { type: types[i % types.length], target: 1 + ((i * 37) % 10_000), text: i % 4 === 2 ? '{"options":[1]}' : '👍' }),
  );
  measure('applySideEntries: 1,000 entries on 10,000 items', 50, () => s.applySideEntries(big.items, [], entries));

  const frame = s.encodeEnvelope('p1', {
    case: 'syncResult',
    value: { chats: [{ chat: { id: 'c', lastSeq: 50n }, messages: Array.from({ length: 50 }, (_, i) => row(i + 1)) }] },
  });
  const small = s.encodeEnvelope('p2', { case: 'messageNew', value: { message: row(1) } });
  for (const [label, bytes] of [['messageNew push', small], ['sync reply with 50 messages', frame]] as const) {
    const runs = 20_000;
    const start = performance.now();
    for (let i = 0; i < runs; i++) s.decodeEnvelope(bytes);
    const perSecond = runs / ((performance.now() - start) / 1000);
    console.log(`decodeEnvelope (${label}, ${bytes.length} bytes): ${Math.round(perSecond).toLocaleString('en')} per second`);
  }

  // The chats appear after the chat list was loaded, so the sync brings every message (a chat in
  // the chat list would start from its 40-message window).
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const page = await openPage(await login(alice));
  void page.SyncEngine.start();
  await eventually(() => page.ConnectionStore.getState().status === 'online', 10_000);
  await new Promise((resolve) => setTimeout(resolve, 200));
  const { chat_ids: chatIds } = await control<{ chat_ids: string[] }>('bulk', { members: [alice, bob], chats: 100, messages_per_chat: 200 });
  const start = performance.now();
  await control('push', { user_id: alice, envelope: { requestId: 'bench', syncRequired: {} } });
  // Every message is taken; the windows of these chats (none is open) keep their last 40.
  await eventually(() => chatIds.every((id) => page.TimelineStore.getTimeline(id)?.cursor === 200), 120_000);
  console.log(`full sync, 100 chats x 200 messages: ${(performance.now() - start).toFixed(0)} ms (${chatIds.length * 200} messages)`);
  page.SyncEngine.stop(false);
});

// A day in the tray: the page hidden, 1,000 chats, 50,000 messages pushed at a steady rate. In the
// browser IndexedDB keeps its data outside the page's heap; here it is an in-process stand-in, so
// once the start is measured the snapshot writer's writes are made (and counted) but not kept, and
// the heap figures are the page's own.
const TRAY_CHATS = 1_000;
const TRAY_MESSAGES = 50_000;
const TRAY_RATE = 500; // per second
const HISTORY = 40;

setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc') as () => void;

function heapMb(): number {
  for (let i = 0; i < 3; i++) collectGarbage();
  return getHeapStatistics().used_heap_size / 1_048_576;
}

/** A fixed pseudo-random sequence, so that every run pushes the same day. */
function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1_664_525) + 1_013_904_223) >>> 0;
    return state / 2 ** 32;
  };
}

function timelineFigures(page: Page) {
  const timelines = Object.values(page.TimelineStore.getState().timelines);
  const sizes = timelines.map((t) => t.items.length);
  return { items: sizes.reduce((a, b) => a + b, 0), max: Math.max(0, ...sizes), chats: timelines.length };
}

it('a day in the tray', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const { chat_ids: chatIds } = await control<{ chat_ids: string[] }>('bulk', {
    members: [alice, bob],
    chats: TRAY_CHATS,
    messages_per_chat: HISTORY,
  });
  const page = await openPage(await login(alice));
  void page.SyncEngine.start();
  const stopOutbox = page.Outbox.start();
  await eventually(() => chatIds.every((id) => page.TimelineStore.getTimeline(id)?.items.length === HISTORY), 120_000);
  // To the tray: the page is hidden, no chat is open.
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
  let writes = 0;
  let puts = 0;
  (page.OfflineDb as { write: typeof page.OfflineDb.write }).write = async (_stores, fn) => {
    writes += 1;
    fn({ put: () => void (puts += 1), del: () => undefined });
    return true;
  };

  const received = () => Object.values(page.ChatsStore.getState().chats).reduce((sum, chat) => sum + Number(chat.lastSeq), 0) - TRAY_CHATS * HISTORY;
  const rows: string[] = [];
  const sample = (label: string) => {
    const heap = heapMb();
    // Byte buffers live outside the heap (a decoded message's bytes are a view into its frame).
    const buffers = process.memoryUsage().arrayBuffers / 1_048_576;
    const t = timelineFigures(page);
    rows.push(
      `  ${label.padEnd(7)} ${received().toLocaleString('en').padStart(6)} received  heap ${heap.toFixed(1).padStart(6)} MB  ` +
        `array buffers ${buffers.toFixed(1).padStart(5)} MB  ` +
        `timeline items ${t.items.toLocaleString('en').padStart(6)} (at most ${t.max} in a chat)  object URLs ${liveUrlCount()}`,
    );
  };
  sample('start');

  const random = seeded(12);
  const schedule = Array.from({ length: TRAY_MESSAGES }, () => Math.floor(random() * TRAY_CHATS));
  const began = performance.now();
  await control('push-stream', { chat_ids: chatIds, sender_id: bob, schedule, per_second: TRAY_RATE });
  for (const [label, mark] of [['quarter', 0.25], ['middle', 0.5], ['3/4', 0.75], ['end', 1]] as const) {
    await eventually(() => received() >= TRAY_MESSAGES * mark, 300_000);
    sample(label);
  }
  const seconds = (performance.now() - began) / 1000;

  console.log(
    `a day in the tray: ${TRAY_CHATS.toLocaleString('en')} chats of ${HISTORY} messages, ` +
      `${TRAY_MESSAGES.toLocaleString('en')} messages pushed at ${TRAY_RATE.toLocaleString('en')} per second ` +
      `(taken in ${seconds.toFixed(1)} s), page hidden, no chat open\n${rows.join('\n')}\n` +
      `  offline snapshot: ${writes} writes, ${puts.toLocaleString('en')} records`,
  );
  stopOutbox();
  page.SyncEngine.stop(false);
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
});
