// @vitest-environment node
// The phone-history link against a scripted server, with parts sealed as the fake phone seals them
// (Node's own crypto) and opened with the page's: polling, skipping and retrying parts, progress
// and the card's states, requests to the phone and their answers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import 'fake-indexeddb/auto';
import { deleteDb, E2eeError, HistoryStage, type Message } from '../../session';
import { otherLinkKey, sealHistoryPart, type HistoryPartInit } from '../../../tests/server/phonePart';
import { generateLinkKey, LINK_DB } from '../linkKey';
import { createE2eeStatus } from '../status';
import { loadHistoryLink, saveHistoryLink, type HistoryLink } from './historyLink';
import { gunzip } from './historyPart';
import {
  CHAT_REQUEST_MS,
  IDLE_AFTER_MS,
  IMPORT_ATTEMPTS,
  PAUSED_AFTER_MS,
  PhoneHistoryService,
  TICK_MS,
  type ListedPart,
  type PhoneHistoryDeps,
} from './phoneHistory';

const text = (m: Message) => new TextDecoder().decode(m.content);
/** Lets pending work finish: Web Crypto and decompression settle outside the faked timers. */
const flush = async () => {
  for (let i = 0; i < 40; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((resolve) => setImmediate(resolve));
  }
};

/** Where a poll can be held in flight: the part list, a part's download, the import of its messages. */
type HoldPoint = 'list' | 'download' | 'import';

/**
 * A server with the parts the phone listed for this device, and a phone behind it. With
 * `storedLinks` the link lives in (fake) IndexedDB as on the page, else in memory.
 */
async function world(init: Partial<HistoryLink> = {}, options: { storedLinks?: boolean } = {}) {
  const key = await generateLinkKey();
  let stored: HistoryLink | null = { ...key, at: Date.now(), seen: [], sent: 0, total: 0, finished: false, begins: {}, e2eFrom: {}, ...init };
  const listing: ListedPart[] = [];
  const files = new Map<string, Uint8Array>();
  /** Download status per attachment id, used once each. */
  const downloadStatus = new Map<string, number[]>();
  const fetched: string[] = [];
  const deleted: number[][] = [];
  const requests: Array<Record<string, unknown>> = [];
  const imported: Array<{ chatId: string; messages: Message[] }> = [];
  const logs: string[] = [];
  const guard: boolean[] = [];
  let requestCount = 0;
  let lists = 0;
  let beforeReply: ((id: string) => Promise<void>) | null = null;
  let poll: () => void = () => undefined;
  const status = createE2eeStatus();
  const holds = new Map<HoldPoint, { reached: () => void; released: Promise<void> }>();
  const held = async (point: HoldPoint) => {
    const hold = holds.get(point);
    if (!hold) return;
    hold.reached();
    await hold.released;
  };
  /** Import failures by the first seq of the part, each thrown `times` times (once when unset). */
  const importFailures = new Map<number, { error: Error; times?: number }>();
  const manager = {
    ready: true,
    async importHistory(list: Array<{ chatId: string; messages: Message[] }>) {
      await held('import');
      // As the page's manager: nothing is stored once its device is closed.
      if (!manager.ready) throw new E2eeError('not ready');
      const seq = Number(list[0]?.messages[0]?.seq);
      const failure = importFailures.get(seq);
      if (failure) {
        const times = (failure.times ?? 1) - 1;
        if (times > 0) importFailures.set(seq, { ...failure, times });
        else importFailures.delete(seq);
        throw failure.error;
      }
      imported.push(...list);
      return list.reduce((n, c) => n + c.messages.length, 0);
    },
  };

  const deps: PhoneHistoryDeps = {
    api: {
      async get<T>(path: string) {
        if (path === '/v1/devices/me/history') {
          lists += 1;
          await held('list');
          return { parts: [...listing] } as T;
        }
        const id = decodeURIComponent(path.slice('/v1/media/'.length));
        fetched.push(id);
        return { id, url: `mem://${id}` } as T;
      },
      async post<T>(_path: string, body: unknown) {
        requests.push(body as Record<string, unknown>);
        const id = `r${++requestCount}`;
        await beforeReply?.(id);
        return { id } as T;
      },
      async delete(path: string) {
        deleted.push(new URLSearchParams(path.split('?')[1]).get('indexes')!.split(',').map(Number));
        const gone = new Set(deleted.at(-1));
        listing.splice(0, listing.length, ...listing.filter((p) => !gone.has(p.index)));
      },
    },
    async download(url) {
      await held('download');
      const id = url.slice('mem://'.length);
      const status = downloadStatus.get(id)?.shift() ?? 200;
      return { status, bytes: async () => files.get(id)! };
    },
    manager,
    status,
    subscribe(fn) {
      poll = fn;
      return () => (poll = () => undefined);
    },
    links: options.storedLinks
      ? { load: loadHistoryLink, save: saveHistoryLink }
      : {
          load: async () => (stored ? { ...stored, seen: [...stored.seen], begins: { ...stored.begins } } : null),
          save: async (link) => void (stored = { ...link, seen: [...link.seen], begins: { ...link.begins } }),
        },
    screen: () => ({ myUserId: 'aida', chat: () => ({ lastSeq: 1_000_000, historyStart: 0, peerId: null }), row: () => undefined }),
    leaveGuard: (on) => void guard.push(on),
    log: (label, ...details) => void logs.push(`${label} ${details.map(String).join(' ')}`),
  };
  if (options.storedLinks) await saveHistoryLink(stored!);
  const history = new PhoneHistoryService(deps);
  const pub = Buffer.from(key.pub);

  let attachments = 0;
  /** The phone uploads and lists a part; answers its listing. */
  function send(part: HistoryPartInit, options: { index?: number; listedTotal?: number; sealFor?: Buffer } = {}): ListedPart {
    const index = options.index ?? part.index ?? attachments + 1;
    const sealed = sealHistoryPart({ ...part, index: part.index ?? index }, options.sealFor ?? pub);
    const id = `part-${++attachments}`;
    files.set(id, sealed.ciphertext);
    const listed = { index, attachment_id: id, key: sealed.phonePub.toString('base64'), total: options.listedTotal ?? 0 };
    listing.push(listed);
    return listed;
  }
  const chat = (chatId: string, seqs: number[], extra: object = {}) => ({
    chatId,
    messages: seqs.map((seq) => ({ chatId, seq: BigInt(seq), senderId: 'bakyt', content: new TextEncoder().encode(`m${seq}`) })),
    ...extra,
  });

  return {
    history,
    status,
    send,
    chat,
    listing,
    fetched,
    deleted,
    requests,
    imported,
    logs,
    guard,
    downloadStatus,
    stored: () => stored!,
    poll: () => poll(),
    /** Runs a poll to its end (sharing one that runs), then what it set off. */
    settle: async () => {
      await history.poll();
      await flush();
    },
    onRequest: (fn: (id: string) => Promise<void>) => void (beforeReply = fn),
    manager,
    importFailures,
    /** Holds polls at `point`: `reached` settles when one got there, `release` lets it go on. */
    hold(point: HoldPoint): { reached: Promise<void>; release: () => void } {
      let release!: () => void;
      let reached!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      const reachedPromise = new Promise<void>((resolve) => (reached = resolve));
      holds.set(point, { reached, released });
      return {
        reached: reachedPromise,
        release: () => {
          holds.delete(point);
          release();
        },
      };
    },
    lists: () => lists,
    importedSeqs: () => imported.flatMap((c) => c.messages.map((m) => Number(m.seq))),
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('polling', () => {
  it('takes parts in number order, remembers them and deletes them; a part listed again is only deleted again', async () => {
    const w = await world();
    w.send({ stage: HistoryStage.BOOTSTRAP, chats: [w.chat('c1', [3, 4])] }, { index: 2 });
    w.send({ stage: HistoryStage.BOOTSTRAP, chats: [w.chat('c1', [1, 2])] }, { index: 1 });
    await w.history.start();
    await flush();
    expect(w.importedSeqs()).toEqual([1, 2, 3, 4]);
    expect(text(w.imported[0].messages[0])).toBe('m1');
    expect(w.stored().seen).toEqual([1, 2]);
    expect(w.deleted).toEqual([[1, 2]]);

    // The server lost the deletion of part 2 and lists it again.
    w.send({ stage: HistoryStage.BOOTSTRAP, chats: [w.chat('c1', [9])] }, { index: 2 });
    const fetchedBefore = w.fetched.length;
    await w.settle();
    expect(w.fetched.length).toBe(fetchedBefore);
    expect(w.deleted.at(-1)).toEqual([2]);
    expect(w.importedSeqs()).not.toContain(9);
  });

  it('a part whose download answers 404 is skipped for good; one that answers 500 stops the poll and is taken at the next', async () => {
    const w = await world();
    const gone = w.send({ chats: [w.chat('c1', [1])] }, { index: 1 });
    const flaky = w.send({ chats: [w.chat('c1', [2])] }, { index: 2 });
    w.send({ chats: [w.chat('c1', [3])] }, { index: 3 });
    w.downloadStatus.set(gone.attachment_id, [404]);
    w.downloadStatus.set(flaky.attachment_id, [500]);
    await w.history.start();
    await flush();
    expect(w.importedSeqs()).toEqual([]);
    expect(w.stored().seen).toEqual([1]);
    expect(w.deleted).toEqual([[1]]);
    expect(w.logs.some((l) => l.startsWith('history part 2') && l.includes('500'))).toBe(true);

    await w.settle();
    expect(w.importedSeqs()).toEqual([2, 3]);
    expect(w.stored().seen).toEqual([1, 2, 3]);
    expect(w.fetched.filter((id) => id === gone.attachment_id)).toHaveLength(1);
  });

  it.each([
    ['a part sealed for another device\'s link', (w: Awaited<ReturnType<typeof world>>) => w.send({ chats: [w.chat('c1', [1])] }, { index: 1, sealFor: otherLinkKey() })],
    ['a part listed under another number than the one sealed inside (a replay)', (w: Awaited<ReturnType<typeof world>>) => w.send({ index: 7, chats: [w.chat('c1', [1])] }, { index: 1 })],
  ])('%s is refused, remembered and deleted', async (_, make) => {
    const w = await world();
    make(w);
    await w.history.start();
    await flush();
    expect(w.imported).toEqual([]);
    expect(w.stored().seen).toEqual([1]);
    expect(w.deleted).toEqual([[1]]);
  });

  it('a part of 150,000 messages that reaches the chat\'s start is imported whole, and the next part after it', async () => {
    const w = await world();
    const seqs = Array.from({ length: 150_000 }, (_, i) => i + 1);
    w.send({ plain: true, chats: [w.chat('c1', seqs, { reachedStart: true })] }, { index: 1 });
    w.send({ chats: [w.chat('c1', [150_001])] }, { index: 2 });
    await w.history.start();
    expect(w.logs).toEqual([]);
    expect(w.importedSeqs()).toHaveLength(150_001);
    expect(w.stored()).toMatchObject({ seen: [1, 2], begins: { c1: 1 } });
  }, 60_000);

  it.each([
    ['a full disk', () => new DOMException('the disk is full', 'QuotaExceededError')],
    ['an aborted transaction', () => new Error('indexeddb abort')],
  ])('a part that cannot be stored for %s stays on the server and is stored at the next poll', async (_, failure) => {
    const w = await world();
    w.importFailures.set(1, { error: failure() });
    w.send({ chats: [w.chat('c1', [1])] }, { index: 1 });
    w.send({ chats: [w.chat('c1', [2])] }, { index: 2 });
    await w.history.start();
    expect(w.importedSeqs()).toEqual([]);
    expect(w.stored().seen).toEqual([]);
    expect(w.deleted).toEqual([]);
    expect(w.logs.some((l) => l.startsWith('history part 1'))).toBe(true);

    await w.settle();
    expect(w.importedSeqs()).toEqual([1, 2]);
    expect(w.stored().seen).toEqual([1, 2]);
    expect(w.deleted).toEqual([[1, 2]]);
  });

  it('a part whose storing fails at every poll is given up after a few, and the next goes on', async () => {
    const w = await world();
    w.importFailures.set(1, { error: new DOMException('the disk is full', 'QuotaExceededError'), times: Infinity });
    w.send({ chats: [w.chat('c1', [1])] }, { index: 1 });
    w.send({ chats: [w.chat('c1', [2])] }, { index: 2 });
    await w.history.start();
    for (let poll = 2; poll < IMPORT_ATTEMPTS; poll++) await w.settle();
    expect([w.importedSeqs(), w.stored().seen, w.deleted]).toEqual([[], [], []]);

    await w.settle();
    expect(w.importedSeqs()).toEqual([2]);
    expect(w.stored().seen).toEqual([1, 2]);
    expect(w.deleted).toEqual([[1, 2]]);
  });

  it('a part whose storing meets a closed device waits for it however many polls pass', async () => {
    const w = await world();
    w.importFailures.set(1, { error: new E2eeError('not ready'), times: IMPORT_ATTEMPTS + 1 });
    w.send({ chats: [w.chat('c1', [1])] }, { index: 1 });
    await w.history.start();
    for (let poll = 1; poll <= IMPORT_ATTEMPTS + 1; poll++) await w.settle();
    expect([w.importedSeqs(), w.stored().seen]).toEqual([[1], [1]]);
  });

  it.each([
    ['stopped and then wiped (a revocation), while its import runs', 'import', true],
    ['wiped while the history still runs (a sign-out), while the list is fetched', 'list', false],
    ['wiped while the history still runs (a sign-out), while a part downloads', 'download', false],
  ] as const)('a poll in flight when the link is %s writes nothing back: the wipe leaves no link', async (_, point, stopFirst) => {
    const w = await world({}, { storedLinks: true });
    await w.history.start();
    w.send({ chats: [w.chat('c1', [1])] });
    const { reached, release } = w.hold(point);
    const polling = w.history.poll();
    await reached;
    if (stopFirst) w.history.stop();
    w.manager.ready = false;
    await deleteDb(LINK_DB);
    release();
    await polling;
    await flush();
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain(LINK_DB);
  });

  it('polls asked for while one runs share it: a part is fetched and imported once', async () => {
    const w = await world();
    await w.history.start();
    w.send({ chats: [w.chat('c1', [1])] });
    await Promise.all([w.history.poll(), w.history.poll(), w.history.poll()]);
    expect(w.fetched).toHaveLength(1);
    expect(w.imported).toHaveLength(1);
  });
});

describe('progress and the card', () => {
  it('waits, loads with the staged counts, and finishes with the last bulk part; the leave guard follows', async () => {
    const w = await world();
    await w.history.start();
    await flush();
    expect(w.status.getState().history).toEqual({ state: 'waiting', done: 0, total: 0 });
    expect(w.guard.at(-1)).toBe(true);

    w.send({ stage: HistoryStage.BOOTSTRAP, total: 4, done: 2, chats: [w.chat('c1', [1, 2])] });
    await w.settle();
    expect(w.status.getState().history).toEqual({ state: 'loading', done: 2, total: 4 });

    w.send({ stage: HistoryStage.BACKGROUND, total: 4, done: 4, last: true, chats: [w.chat('c1', [3, 4])] });
    await w.settle();
    expect(w.status.getState().history).toEqual({ state: 'done', done: 4, total: 4 });
    expect(w.guard.at(-1)).toBe(false);
    expect(w.stored()).toMatchObject({ finished: true, sent: 4, total: 4 });
  });

  it('pauses after 45 s without a part and goes on with the next one; polls every 15 s meanwhile', async () => {
    const w = await world({ seen: [1] });
    await w.history.start();
    await flush();
    expect(w.status.getState().history.state).toBe('loading');
    const lists = w.lists();
    await vi.advanceTimersByTimeAsync(PAUSED_AFTER_MS + TICK_MS);
    expect(w.status.getState().history.state).toBe('paused');
    expect(w.guard.at(-1)).toBe(false);
    // The tick polled every 15 s meanwhile.
    expect(w.lists() - lists).toBe(3);

    w.send({ stage: HistoryStage.BOOTSTRAP, total: 10, done: 5, chats: [w.chat('c1', [5])] }, { index: 2 });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(w.lists() - lists).toBe(4);
    await w.settle();
    expect(w.status.getState().history).toEqual({ state: 'loading', done: 5, total: 10 });
  });

  it('a phone that never sends anything in 15 minutes: the card goes away and the page may be left freely', async () => {
    const w = await world();
    await w.history.start();
    await vi.advanceTimersByTimeAsync(IDLE_AFTER_MS + TICK_MS);
    expect(w.status.getState().history.state).toBe('idle');
    expect(w.guard.at(-1)).toBe(false);
  });

  it('a finished link starts idle and polls only when told', async () => {
    const w = await world({ finished: true, seen: [1, 2] });
    await w.history.start();
    await flush();
    expect(w.status.getState().history.state).toBe('idle');
    expect(w.guard).toEqual([]);
  });
});

describe('requests to the phone', () => {
  /** Answers request `id` as the phone would: an on-demand part with the request's id. */
  async function answer(w: Awaited<ReturnType<typeof world>>, id: string, part: HistoryPartInit) {
    w.send({ stage: HistoryStage.ON_DEMAND, requestId: id, plain: true, ...part });
    await w.settle();
  }

  it('asks for the early rows below the covered part until the phone has nothing more', async () => {
    const w = await world();
    await w.history.start();
    await flush();
    w.history.askPhone('c1', [10, 20, 30]);
    await flush();
    expect(w.requests).toEqual([{ kind: 'chat', chat_id: 'c1', before_seq: 31, limit: 50 }]);
    expect(w.status.getState().phoneAsk.c1).toBe('loading');

    await answer(w, 'r1', { chats: [w.chat('c1', [20, 25, 30])] });
    expect(w.importedSeqs()).toEqual([20, 25, 30]);
    // Row 10 is still early: the next request asks below 20, and an empty answer ends it.
    expect(w.requests[1]).toEqual({ kind: 'chat', chat_id: 'c1', before_seq: 11, limit: 50 });
    await answer(w, 'r2', { chats: [] });
    expect(w.requests).toHaveLength(2);
    expect(w.status.getState().phoneAsk.c1).toBeUndefined();
    // A plain answer without the chat: its history begins there, nothing to ask below.
    expect(w.stored().begins.c1).toBe(10);
    expect(w.history.olderFromPhone('c1', 10)).toBe('none');
  });

  it('an answer that arrives before the request\'s reply is held and answers it at once', async () => {
    const w = await world();
    await w.history.start();
    await flush();
    w.onRequest((id) => answer(w, id, { chats: [w.chat('c1', [4])] }));
    await expect(w.history.askEarlier('c1', 5, 50)).resolves.toBe(true);
    expect(w.importedSeqs()).toEqual([4]);
    expect(w.status.getState().phoneAsk.c1).toBeUndefined();
  });

  it('no answer in 30 s fails the request; a late answer is still imported and clears the failure', async () => {
    const w = await world();
    await w.history.start();
    await flush();
    w.history.askPhone('c1', [7]);
    await flush();
    await vi.advanceTimersByTimeAsync(CHAT_REQUEST_MS);
    await flush();
    expect(w.status.getState().phoneAsk.c1).toBe('failed');
    expect(w.logs.some((l) => l.startsWith('ask phone c1'))).toBe(true);
    // A failed chat is not asked again until the user retries.
    w.history.askPhone('c1', [5, 7]);
    await flush();
    expect(w.requests).toHaveLength(1);

    await answer(w, 'r1', { chats: [w.chat('c1', [7])] });
    expect(w.importedSeqs()).toEqual([7]);
    // The failure is cleared, and what is left below the answer is asked for.
    expect(w.requests.at(-1)).toEqual({ kind: 'chat', chat_id: 'c1', before_seq: 6, limit: 50 });
    expect(w.status.getState().phoneAsk.c1).toBe('loading');
  });

  it('a file: the phone\'s fresh copy, remembered; an empty answer means none', async () => {
    const w = await world();
    await w.history.start();
    await flush();
    const asked = w.history.mediaFromPhone('c1', 'old');
    await flush();
    await answer(w, 'r1', { media: [{ attachmentId: 'old', newAttachmentId: 'copy' }] });
    await expect(asked).resolves.toBe('copy');
    await expect(w.history.mediaFromPhone('c1', 'old')).resolves.toBe('copy');
    expect(w.requests).toHaveLength(1);

    const none = w.history.mediaFromPhone('c1', 'lost');
    await flush();
    await answer(w, 'r2', { media: [{ attachmentId: 'lost', newAttachmentId: '' }] });
    await expect(none).resolves.toBeNull();
  });

  it('after stop nothing of the old link reports in', async () => {
    const w = await world();
    await w.history.start();
    await flush();
    w.history.askPhone('c1', [3]);
    await flush();
    w.history.stop();
    expect(w.status.getState().phoneAsk).toEqual({});
    await vi.advanceTimersByTimeAsync(CHAT_REQUEST_MS);
    expect(w.status.getState().phoneAsk).toEqual({});
    expect(w.logs).toEqual([]);
    expect(w.history.hasLink()).toBe(false);
    expect(w.history.olderFromPhone('c1', 3)).toBe('none');
  });
});

it('unpacking stops at the limit', async () => {
  const { gzipSync } = await import('node:zlib');
  const packed = gzipSync(Buffer.alloc(1024 * 1024));
  await expect(gunzip(packed, 1000)).rejects.toThrow('history part too large');
  expect((await gunzip(packed)).length).toBe(1024 * 1024);
});
