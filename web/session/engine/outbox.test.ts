import { create } from '@bufbuild/protobuf';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { installFakeLocks, json, scriptFetch } from '../testing/scriptedFetch';
import { AttachmentSchema, ChatSchema, ContentType } from '../realtime';
import type { TimelineItem } from './timeline';
import { signedInPage } from '../testing/signedInPage';

/** Generous: the whole suite runs in parallel. */
const WAIT = { timeout: 5_000 };
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function queued(key: string, chatId: string, createdAt: number): TimelineItem {
  return {
    key: `c${key}`, chatId, seq: 0, id: '', senderId: 'u1', senderName: '', clientMsgId: key,
    type: ContentType.TEXT, content: new TextEncoder().encode(key), text: key, replyToSeq: 0,
    createdAt, editedAt: 0, deleted: false, attachments: [], forwarded: false, forwardCount: 0,
    reactions: [], votes: [], status: 'sending',
  };
}

/** The waiting sends stored in the profile, oldest first: records of their own, or an earlier version's array. */
async function storedQueue(): Promise<TimelineItem[]> {
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  const entries = await OfflineDb.entries<TimelineItem | TimelineItem[]>(SNAP_STORE, 'outbox:u1');
  return entries.flatMap(([, value]) => value).sort((a, b) => a.createdAt - b.createdAt);
}

const stops: Array<() => void> = [];

// The first import of the session layer transforms every module it pulls in, which under a loaded
// machine takes longer than a test's time limit; the tests' own imports then only evaluate them.
beforeAll(async () => {
  await import('../index');
}, 60_000);

beforeEach(() => {
  signedInPage();
  installFakeLocks();
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A page of the session layer (a fresh module instance, like a tab), its chat list loaded. */
async function openTab(chats = ['c1'], { owner = true } = {}) {
  const s = await import('../index');
  const { DeviceElsewhere } = await import('./deviceElsewhere');
  s.MeStore.setMe(s.decodeJson(s.UserSchema, { id: 'u1', display_name: 'Aida' }));
  s.ChatsStore.setAll(chats.map((id) => create(ChatSchema, { id })));
  const stop = s.Outbox.start();
  stops.push(stop);
  if (owner) await vi.waitFor(() => expect(s.Outbox.restored()).toBe(true), WAIT);
  else await sleep(20);
  const stored = async () => (await storedQueue()).map((i) => [i.text, i.status]);
  const items = (chatId = 'c1') => s.TimelineStore.getTimeline(chatId)?.items ?? [];
  return { s, stop, stored, items, DeviceElsewhere };
}

it('keeps the stored outbox until it is back in the timelines, whatever is persisted before', async () => {
  const { ChatsStore, TimelineStore, Outbox } = await import('../index');
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  const stored = [queued('a', 'chat1', 1), queued('b', 'chat1', 2), queued('c', 'left-chat', 3)];
  await OfflineDb.write([SNAP_STORE], (ops) => ops.put(SNAP_STORE, 'outbox:u1', stored));
  const read = async () => (await storedQueue()).map((i) => i.key);

  // The chat list failed to load: the store counts as loaded but shows an error.
  ChatsStore.setError('chats.loadFailed');
  stops.push(Outbox.start());
  TimelineStore.update('chat1', (t) => ({ ...t, cursor: 5 }));
  await sleep(600);
  expect(await read()).toEqual(['ca', 'cb', 'cc']);

  ChatsStore.setAll([create(ChatSchema, { id: 'chat1' })]);
  await sleep(50);
  expect(TimelineStore.getTimeline('chat1')?.items.map((i) => [i.key, i.status])).toEqual([
    ['ca', 'sending'],
    ['cb', 'sending'],
  ]);
  expect(Outbox.keys()).toEqual(['ca', 'cb']);
  // The item of a chat that is not in the list is carried along, not dropped.
  await sleep(600);
  expect(await read()).toEqual(['ca', 'cb', 'cc']);
});

it('a message that joins the queue is on disk at once', async () => {
  const { s, stored } = await openTab();
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'offline');
  expect(await stored()).toEqual([['offline', 'sending']]);
});

it('a message is on disk at once also when the queue was asked to store before the chat list came', async () => {
  const s = await import('../index');
  s.MeStore.setMe(s.decodeJson(s.UserSchema, { id: 'u1', display_name: 'Aida' }));
  stops.push(s.Outbox.start());
  // The page's order: the snapshot paints the timelines, the chat list comes later.
  s.TimelineStore.update('c1', (t) => ({ ...t, cursor: 1 }));
  await sleep(600);
  s.ChatsStore.setAll([create(ChatSchema, { id: 'c1' })]);
  await vi.waitFor(() => expect(s.Outbox.restored()).toBe(true), WAIT);
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'offline');
  expect((await storedQueue()).map((i) => [i.text, i.status])).toEqual([['offline', 'sending']]);
});

it.each([
  ['the page stops in its own order (engine first, then the outbox)', 'unmount'],
  ['the page is hidden', 'pagehide'],
])('what changed in the queue just before is written when %s', async (_name, how) => {
  const { s, stored, stop, items } = await openTab();
  scriptFetch(new TypeError('Failed to fetch'), new TypeError('Failed to fetch'));
  await s.sendText('c1', 'keep me');
  await s.sendText('c1', 'cancel me');
  s.cancelSend('c1', items()[1].key);
  if (how === 'unmount') {
    s.SyncEngine.stop();
    stop();
  } else {
    window.dispatchEvent(new Event('pagehide'));
  }
  await sleep(20);
  // A cancelled message that stayed on disk would be sent after the next reload.
  expect(await stored()).toEqual([['keep me', 'sending']]);
});

it('a queued message whose chat appears later in the same run is sent then', async () => {
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  await OfflineDb.write([SNAP_STORE], (ops) => ops.put(SNAP_STORE, 'outbox:u1', [queued('late', 'c2', 1)]));
  vi.resetModules();
  const { s, items } = await openTab(['c1']);
  const calls = scriptFetch(json(200, { chat_id: 'c2', seq: '7', id: 'm7', created_at_ms: '1700000000000' }));
  // The chat arrives with a sync answer; the browser is online, the socket is down.
  s.ChatsStore.upsert(create(ChatSchema, { id: 'c2' }));
  await vi.waitFor(() => expect(items('c2').map((i) => [i.seq, i.text])).toEqual([[7, 'late']]), WAIT);
  expect(calls.map((c) => (c.body as { client_msg_id: string }).client_msg_id)).toEqual(['late']);
});

it('a new message does not overtake the ones queued before it in its chat', async () => {
  const { s, items } = await openTab();
  const calls = scriptFetch(
    new TypeError('Failed to fetch'),
    json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }),
    json(200, { chat_id: 'c1', seq: '2', id: 'm2', created_at_ms: '2' }),
  );
  await s.sendText('c1', 'first');
  await s.sendText('c1', 'second');
  await vi.waitFor(() => expect(items().map((i) => [i.seq, i.text])).toEqual([[1, 'first'], [2, 'second']]), WAIT);
  const sent = calls.map((c) => atob((c.body as { content: string }).content));
  expect(sent).toEqual(['first', 'first', 'second']);
});

it('two queued messages made in the same millisecond (in two tabs, say) both go, neither waits for the other', async () => {
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  await OfflineDb.write([SNAP_STORE], (ops) => ops.put(SNAP_STORE, 'outbox:u1', [queued('b', 'c1', 5), queued('a', 'c1', 5)]));
  vi.resetModules();
  const calls = scriptFetch(
    json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }),
    json(200, { chat_id: 'c1', seq: '2', id: 'm2', created_at_ms: '2' }),
  );
  const { items } = await openTab();
  window.dispatchEvent(new Event('online'));
  await vi.waitFor(() => expect(items().map((i) => i.seq)).toEqual([1, 2]), WAIT);
  expect(calls.map((c) => (c.body as { client_msg_id: string }).client_msg_id)).toEqual(['a', 'b']);
});

it('the local address of a sent file is revoked once the server has it, or when the send is cancelled', async () => {
  const created: string[] = [];
  const revoked: string[] = [];
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    created.push(`blob:local/${++n}`);
    return created.at(-1)!;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
  const { s, items } = await openTab();
  s.setUploads({
    plain: async (file) => create(AttachmentSchema, { id: `a-${file.name}`, url: `https://media.example/${file.name}`, name: file.name }),
  });
  scriptFetch(json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }), new TypeError('Failed to fetch'));
  await s.sendFiles('c1', [new File(['one'], 'one.txt', { type: 'text/plain' })]);
  expect(items()[0]).toMatchObject({ seq: 1, attachments: [{ url: 'https://media.example/one.txt' }] });
  expect(items()[0].file).toBeUndefined();
  expect(revoked).toEqual([created[0]]);

  await s.sendFiles('c1', [new File(['two'], 'two.txt', { type: 'text/plain' })]);
  expect(items()[1]).toMatchObject({ seq: 0, status: 'sending' });
  s.cancelSend('c1', items()[1].key);
  expect(revoked).toEqual(created);
});

it('two tabs keep both of their queued messages; when the owner goes, the other sends them all', async () => {
  const a = await openTab();
  vi.resetModules();
  const b = await openTab(['c1'], { owner: false });
  const network = navigator as { onLine: boolean };
  network.onLine = false;
  const calls = scriptFetch(new TypeError('Failed to fetch'), new TypeError('Failed to fetch'));
  await a.s.sendText('c1', 'from A');
  await sleep(5);
  await b.s.sendText('c1', 'from B');
  // B hands its send to the owner, which stores both.
  await vi.waitFor(
    async () =>
      expect(await a.stored()).toEqual([
        ['from A', 'sending'],
        ['from B', 'sending'],
      ]),
    WAIT,
  );
  expect(calls).toHaveLength(2);

  // Tab A closes; the network is back.
  const resent = scriptFetch(
    json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }),
    json(200, { chat_id: 'c1', seq: '2', id: 'm2', created_at_ms: '2' }),
  );
  a.stop();
  // B takes the queue over from the database (a restored queue goes out when the connection opens
  // or the network comes back).
  await vi.waitFor(() => expect(b.s.Outbox.restored()).toBe(true), WAIT);
  network.onLine = true;
  window.dispatchEvent(new Event('online'));
  await vi.waitFor(() => expect(b.items().map((i) => [i.seq, i.text])).toEqual([[1, 'from A'], [2, 'from B']]), WAIT);
  expect(resent.map((c) => atob((c.body as { content: string }).content))).toEqual(['from A', 'from B']);
  await vi.waitFor(async () => expect(await b.stored()).toEqual([]), WAIT);
});

it('the queue follows the encryption device: a tab taking the device over takes every waiting message, the other stays offline', async () => {
  const a = await openTab();
  vi.resetModules();
  const b = await openTab(['c1'], { owner: false });
  b.DeviceElsewhere.set(true); // B opened while A holds the device
  vi.resetModules();
  const c = await openTab(['c1'], { owner: false });
  c.DeviceElsewhere.set(true); // and so did C
  const network = navigator as { onLine: boolean };
  network.onLine = false;
  scriptFetch(new TypeError('Failed to fetch'));
  await a.s.sendText('c1', 'from A');
  await vi.waitFor(async () => expect(await a.stored()).toEqual([['from A', 'sending']]), WAIT);

  // "Use here" in B: A goes offline behind the gate, B holds the device and the queue.
  a.DeviceElsewhere.set(true);
  b.DeviceElsewhere.set(false);
  await vi.waitFor(() => expect([a.s.Outbox.owner(), b.s.Outbox.restored()]).toEqual([false, true]), WAIT);
  expect(b.items().map((i) => [i.text, i.status])).toEqual([['from A', 'sending']]);
  scriptFetch(new TypeError('Failed to fetch'));
  await b.s.sendText('c1', 'from B');

  const resent = scriptFetch(
    json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }),
    json(200, { chat_id: 'c1', seq: '2', id: 'm2', created_at_ms: '2' }),
  );
  network.onLine = true;
  window.dispatchEvent(new Event('online'));
  await vi.waitFor(() => expect(b.items().map((i) => [i.seq, i.text])).toEqual([[1, 'from A'], [2, 'from B']]), WAIT);
  expect(resent.map((c) => atob((c.body as { content: string }).content))).toEqual(['from A', 'from B']);
  // A hears how its message ended and shows it sent; C, which never showed it, takes nothing.
  await vi.waitFor(() => expect(a.items().map((i) => [i.seq, i.text])).toEqual([[1, 'from A']]), WAIT);
  expect(c.s.TimelineStore.getTimeline('c1')).toBeUndefined();
});

it('a tab reloaded before it could hand its message to the owner leaves it on disk, and the owner sends it', async () => {
  const a = await openTab();
  vi.resetModules();
  const b = await openTab(['c1'], { owner: false });
  // B's request hangs: the message is neither sent nor handed over when B's page goes (and with the
  // page its request and its hold on the item).
  let pageGone!: () => void;
  scriptFetch(() => new Promise<Response>((_resolve, reject) => (pageGone = () => reject(new TypeError('page gone')))));
  void b.s.sendText('c1', 'from B');
  await vi.waitFor(async () => expect(await b.stored()).toEqual([['from B', 'sending']]), WAIT);
  const [item] = b.items();
  b.stop();
  pageGone();

  const calls = scriptFetch(json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }));
  vi.resetModules();
  await openTab(['c1'], { owner: false }); // B again, after the reload
  await vi.waitFor(() => expect(a.items().map((i) => [i.seq, i.text])).toEqual([[1, 'from B']]), WAIT);
  expect(calls.map((c) => (c.body as { client_msg_id: string }).client_msg_id)).toEqual([item.clientMsgId]);
  await vi.waitFor(async () => expect(await a.stored()).toEqual([]), WAIT);
});

/** The browser refuses to store what `refuse` picks, as with a full disk or a file it cannot read. */
function refuseToStore(refuse: (value: unknown) => boolean) {
  const put = IDBObjectStore.prototype.put;
  vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
    if (refuse(value)) throw new DOMException('refused', 'DataCloneError');
    return put.call(this, value, key);
  });
}

const holds = (value: unknown, pick: (item: TimelineItem) => boolean) =>
  [value].flat().some((item) => typeof item === 'object' && item !== null && 'key' in item && pick(item as TimelineItem));

it.each<[string, () => void, number]>([
  ['by itself, a moment later', () => undefined, 3_000],
  ['at once when the page is hidden', () => window.dispatchEvent(new Event('pagehide')), 100],
])('a write of the queue that failed is written again %s', async (_name, then, within) => {
  const { s, stored } = await openTab();
  let full = true;
  refuseToStore((value) => full && holds(value, () => true));
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'kept');
  await sleep(50);
  expect(await stored()).toEqual([]);

  full = false;
  then();
  await vi.waitFor(async () => expect(await stored()).toEqual([['kept', 'sending']]), { timeout: within, interval: 10 });
});

it('a file the browser cannot store costs only its own message: the texts around it are stored', async () => {
  const { s, stored } = await openTab();
  (navigator as { onLine: boolean }).onLine = false;
  refuseToStore((value) => holds(value, (item) => item.file instanceof File && item.file.name === 'unreadable.bin'));
  s.setUploads({ plain: async () => Promise.reject(new TypeError('Failed to fetch')) });
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'before');
  await s.sendFiles('c1', [new File(['x'], 'unreadable.bin')]);
  await s.sendText('c1', 'after');
  await vi.waitFor(async () => expect(await stored()).toEqual([['before', 'sending'], ['after', 'sending']]), WAIT);
});

it('what the browser will not store is marked as living only in memory, and leaving asks first, until it is stored', async () => {
  const { s, stored, items } = await openTab();
  (navigator as { onLine: boolean }).onLine = false;
  let full = true;
  refuseToStore((value) => full && holds(value, (item) => item.file instanceof File));
  s.setUploads({ plain: async () => Promise.reject(new TypeError('Failed to fetch')) });
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'text');
  await s.sendFiles('c1', [new File(['x'.repeat(1_000)], 'large.bin')]);
  const leaving = () => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const file = items().find((item) => item.file)!;
  await vi.waitFor(() => expect([...s.UnsavedSends.getState().keys]).toEqual([file.key]), WAIT);
  expect(await stored()).toEqual([['text', 'sending']]);
  expect(leaving()).toBe(true);

  full = false;
  await vi.waitFor(() => expect(s.UnsavedSends.getState().keys.size).toBe(0), WAIT);
  expect(await stored()).toEqual([['text', 'sending'], ['', 'sending']]);
  expect(leaving()).toBe(false);
});

/** The browser cannot read the stored queue while `unreadable()`, as with a database that fails a read. */
function refuseToRead(unreadable: () => boolean) {
  for (const read of ['get', 'getAll', 'getAllKeys'] as const) {
    const original = IDBObjectStore.prototype[read] as (...args: unknown[]) => IDBRequest;
    vi.spyOn(IDBObjectStore.prototype, read).mockImplementation(function (this: IDBObjectStore, ...args: unknown[]) {
      if (unreadable()) throw new DOMException('unreadable', 'UnknownError');
      return original.apply(this, args);
    } as never);
  }
}

it('a stored queue that cannot be read at first is not taken for an empty one: it stays, and comes back once it can be read', async () => {
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  // As an earlier version stored it: one array.
  await OfflineDb.write([SNAP_STORE], (ops) => ops.put(SNAP_STORE, 'outbox:u1', [queued('a', 'c1', 1)]));
  let unreadable = true;
  refuseToRead(() => unreadable);
  vi.resetModules();
  const { s, stored, items } = await openTab(['c1'], { owner: false });
  (navigator as { onLine: boolean }).onLine = false;
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'new');
  await sleep(600);

  unreadable = false;
  expect(await stored()).toEqual([['a', 'sending'], ['new', 'sending']]);
  await vi.waitFor(() => expect(items().map((i) => [i.text, i.status])).toEqual([['a', 'sending'], ['new', 'sending']]), WAIT);
  expect(s.Outbox.keys()).toEqual(['ca', items()[1].key]);
});

it.each([
  ['in the tab that owns the queue', true],
  ['in another tab', false],
])('a message cancelled %s is not sent by a look at the disk right after', async (_name, inOwner) => {
  const owner = await openTab();
  vi.resetModules();
  const tab = inOwner ? owner : await openTab(['c1'], { owner: false });
  const network = navigator as { onLine: boolean };
  network.onLine = false;
  scriptFetch(new TypeError('Failed to fetch'));
  await tab.s.sendText('c1', 'cancel me');
  await vi.waitFor(async () => expect(await owner.stored()).toEqual([['cancel me', 'sending']]), WAIT);

  const calls = scriptFetch(json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }));
  tab.s.cancelSend('c1', tab.items()[0].key);
  // The network returns at once: the owner reads the disk before a delayed write would have run.
  network.onLine = true;
  window.dispatchEvent(new Event('online'));
  await sleep(700);
  expect(calls).toEqual([]);
  expect([owner.items(), tab.items()]).toEqual([[], []]);
  expect(await owner.stored()).toEqual([]);
});

it('the owner leaves a file alone while another live tab is still uploading it, and sends it once', async () => {
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:local/1');
  const a = await openTab();
  vi.resetModules();
  const b = await openTab(['c1'], { owner: false });
  const uploads: string[] = [];
  let finishUpload!: () => void;
  const uploadDone = new Promise<void>((resolve) => (finishUpload = resolve));
  const attachment = create(AttachmentSchema, { id: 'a1', url: 'https://media.example/x.txt', name: 'x.txt' });
  a.s.setUploads({ plain: async () => (uploads.push('A'), attachment) });
  b.s.setUploads({ plain: async () => (uploads.push('B'), await uploadDone, attachment) });
  const calls = scriptFetch(json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }));
  const sending = b.s.sendFiles('c1', [new File(['x'], 'x.txt', { type: 'text/plain' })]);
  await vi.waitFor(async () => expect(await b.stored()).toEqual([['', 'sending']]), WAIT);

  // The owner reads the disk (the network came back, a tab opened) while B still uploads.
  window.dispatchEvent(new Event('online'));
  await sleep(300);
  expect(uploads).toEqual(['B']);
  finishUpload();
  await sending;
  await vi.waitFor(() => expect(b.items().map((i) => i.seq)).toEqual([1]), WAIT);
  expect(uploads).toEqual(['B']);
  expect(calls).toHaveLength(1);
});

interface HeldRestore {
  /** Before the outbox starts: what keeps its restore from reading the stored queue. */
  hold: () => void;
  /** What lets the restore run again. */
  release: () => void;
  /** The test's own look at the disk, past the hold. */
  peek: <T>(read: () => Promise<T>) => Promise<T>;
}

it.each<[string, (s: typeof import('../index')) => HeldRestore]>([
  [
    'the chat list failed to load',
    (s) => ({
      hold: () => s.ChatsStore.setError('chats.loadFailed'),
      release: () => s.ChatsStore.setAll([create(ChatSchema, { id: 'c1' })]),
      peek: (read) => read(),
    }),
  ],
  [
    'the stored queue could not be read',
    (s) => {
      let unreadable = false;
      refuseToRead(() => unreadable);
      return {
        hold: () => {
          s.ChatsStore.setAll([create(ChatSchema, { id: 'c1' })]);
          unreadable = true;
        },
        release: () => void (unreadable = false),
        peek: async (read) => {
          unreadable = false;
          try {
            return await read();
          } finally {
            unreadable = true;
          }
        },
      };
    },
  ],
])('after a reload, a message sent before the stored queue is read goes after the older stored ones (%s)', async (_name, setUp) => {
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  await OfflineDb.write([SNAP_STORE], (ops) => ops.put(SNAP_STORE, 'outbox:u1', [queued('old', 'c1', 1)]));
  vi.resetModules();
  const s = await import('../index');
  s.MeStore.setMe(s.decodeJson(s.UserSchema, { id: 'u1', display_name: 'Aida' }));
  const restore = setUp(s);
  restore.hold();
  stops.push(s.Outbox.start());
  const calls = scriptFetch(
    json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }),
    json(200, { chat_id: 'c1', seq: '2', id: 'm2', created_at_ms: '2' }),
  );
  const items = () => s.TimelineStore.getTimeline('c1')?.items ?? [];
  void s.sendText('c1', 'new');
  await sleep(100);
  expect([s.Outbox.owner(), s.Outbox.restored()]).toEqual([true, false]);
  // It waits, shown as sending, and is on disk already.
  expect(calls).toEqual([]);
  expect(items().map((i) => [i.text, i.status])).toEqual([['new', 'sending']]);
  expect((await restore.peek(storedQueue)).map((i) => [i.text, i.status])).toEqual([['old', 'sending'], ['new', 'sending']]);

  // The restore's own send round sends both, oldest first.
  restore.release();
  await vi.waitFor(() => expect(items().map((i) => [i.seq, i.text])).toEqual([[1, 'old'], [2, 'new']]), WAIT);
  expect(calls.map((c) => atob((c.body as { content: string }).content))).toEqual(['old', 'new']);
});
