import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AttachmentSchema, ContentType, type Attachment } from '../../session';
import { attachment, item } from '../testing/items';
import type { MediaCipher } from './mediaCipher';
import { planStore, type CacheIndexEntry } from './mediaCache';
import { MEDIA_CACHE_FILE_MAX, MEDIA_CACHE_MAX_BYTES } from './limits';
import { ObjectUrlPool, type ObjectUrlHost } from './objectUrls';
import { safeMediaType } from './safeMediaType';
import { collectSharedMedia } from './sharedMedia';
import { thumbnailSize } from './thumbnail';

const MiB = 1024 * 1024;

describe('thumbnailSize', () => {
  it.each([
    [4000, 3000, 512, 384],
    [3000, 4000, 384, 512],
    [300, 200, 300, 200],
    [512, 512, 512, 512],
    [1025, 1024, 512, 512],
    [20000, 10, 512, 1],
  ])('%i × %i -> %i × %i', (width, height, w, h) => {
    expect(thumbnailSize(width, height)).toEqual({ width: w, height: h });
  });
});

describe('planStore', () => {
  const full: CacheIndexEntry[] = [
    ['a:t', 100 * MiB, 1],
    ['b:f', 100 * MiB, 2],
    ['c:f', 100 * MiB, 3],
  ];

  it('300 MiB stored and 1 MiB more evicts the oldest store until the total fits again', () => {
    const { index, evicted } = planStore(full, 'd:t', MiB, 4);
    expect(evicted).toEqual(['a:t']);
    expect(index.map(([key]) => key)).toEqual(['b:f', 'c:f', 'd:t']);
    expect(index.reduce((sum, [, size]) => sum + size, 0)).toBeLessThanOrEqual(MEDIA_CACHE_MAX_BYTES);
  });

  it('exactly at the budget nothing goes', () => {
    expect(planStore(full.slice(0, 2), 'd:t', 100 * MiB, 4).evicted).toEqual([]);
  });

  it('storing a key again moves it to the end instead of counting it twice', () => {
    const { index, evicted } = planStore(full, 'a:t', 100 * MiB, 9);
    expect(evicted).toEqual([]);
    expect(index).toEqual([['b:f', 100 * MiB, 2], ['c:f', 100 * MiB, 3], ['a:t', 100 * MiB, 9]]);
  });

  it('one entry larger than the budget stays (the newest is never evicted by itself)', () => {
    expect(planStore([['a:t', 10, 1]], 'big:f', 400 * MiB, 2)).toEqual({ index: [['big:f', 400 * MiB, 2]], evicted: ['a:t'] });
  });
});

describe('safeMediaType', () => {
  it.each([
    ['image/JPEG', 'image/jpeg'],
    ['video/mp4; codecs="avc1"', 'video/mp4'],
    ['audio/webm;codecs=opus', 'audio/webm'],
    ['image/svg+xml', 'application/octet-stream'],
    ['text/html', 'application/octet-stream'],
    ['image/', 'application/octet-stream'],
    ['image/png<script>', 'application/octet-stream'],
    ['', 'application/octet-stream'],
  ])('%s -> %s', (mime, expected) => {
    expect(safeMediaType(mime)).toBe(expected);
  });
});

describe('ObjectUrlPool', () => {
  function pool(budget: number, shown: string[] = []) {
    let made = 0;
    const revoked: string[] = [];
    const host: ObjectUrlHost = {
      create: () => `blob:u${++made}`,
      revoke: (url) => revoked.push(url),
      shown: (url) => shown.includes(url),
    };
    return { pool: new ObjectUrlPool(budget, host), revoked };
  }
  const blob = (bytes: number) => new Blob([new Uint8Array(bytes)]);

  it('past its budget revokes the least recently asked-for addresses first', () => {
    const { pool: urls, revoked } = pool(300);
    urls.put('a', blob(100));
    urls.put('b', blob(100));
    urls.put('c', blob(100));
    expect(urls.get('a')).toBe('blob:u1'); // a is now the most recent
    urls.put('d', blob(100));
    expect(revoked).toEqual(['blob:u2']);
    expect(urls.get('b')).toBeUndefined();
    expect(urls.bytes).toBe(300);
  });

  it('keeps what the document shows or a view holds, and the address it just made', () => {
    const { pool: urls, revoked } = pool(100, ['blob:u1']);
    urls.put('shown', blob(100));
    urls.put('held', blob(100));
    const release = urls.hold('blob:u2');
    urls.put('new', blob(100));
    expect(revoked).toEqual([]);
    expect(urls.size).toBe(3);
    release();
    urls.put('newer', blob(10));
    expect(revoked).toEqual(['blob:u2', 'blob:u3']);
    expect(urls.get('shown')).toBe('blob:u1');
  });

  it('a key put again replaces and revokes its old address', () => {
    const { pool: urls, revoked } = pool(1000);
    urls.put('a', blob(10));
    urls.put('a', blob(20));
    expect(revoked).toEqual(['blob:u1']);
    expect(urls.bytes).toBe(20);
  });
});

describe('collectSharedMedia', () => {
  it('lists encrypted files among the files (with their key), but no encrypted picture, voice note or keyless file', () => {
    const key = new Uint8Array([1]);
    const items = [
      item({ seq: 1, type: ContentType.FILE, attachments: [attachment({ id: 'doc', kind: 'file', name: 'plan.pdf', encrypted: true, key })] }),
      item({ seq: 2, type: ContentType.AUDIO, attachments: [attachment({ id: 'note', kind: 'audio', name: 'voice_1.ogg', encrypted: true, key })] }),
      item({ seq: 3, type: ContentType.FILE, attachments: [attachment({ id: 'nokey', kind: 'file', encrypted: true })] }),
      item({ seq: 4, type: ContentType.FILE, attachments: [attachment({ id: 'plain', kind: 'file' })] }),
    ];
    const shared = collectSharedMedia(items);
    expect(shared.files.map((f) => f.attachment.id)).toEqual(['plain', 'doc']);
    expect([shared.media, shared.voice]).toEqual([[], []]);
  });

  it('sorts loaded attachments and links newest first and leaves out encrypted, expired, deleted and unsent ones', () => {
    const photo = attachment({ id: 'p', kind: 'image' });
    const untyped = attachment({ id: 'v' });
    const voice = attachment({ id: 'vo', kind: 'audio', name: 'voice_1.ogg' });
    const song = attachment({ id: 's', kind: 'audio', name: 'song.mp3' });
    const items = [
      item({ seq: 1, type: ContentType.IMAGE, attachments: [photo], text: 'see https://a.kg/x and http://b.kg.' }),
      item({ seq: 2, type: ContentType.VIDEO, attachments: [untyped] }),
      item({ seq: 3, type: ContentType.AUDIO, attachments: [voice, song] }),
      item({ seq: 4, type: ContentType.IMAGE, attachments: [attachment({ id: 'e', kind: 'image', encrypted: true, key: new Uint8Array([1]) })] }),
      item({ seq: 5, type: ContentType.IMAGE, attachments: [attachment({ id: 'x', kind: 'image', expired: true })] }),
      item({ seq: 6, deleted: true, attachments: [attachment({ id: 'd', kind: 'file' })], text: 'https://gone.kg' }),
      item({ seq: 0, attachments: [attachment({ id: 'local', kind: 'file' })] }),
    ];
    const shared = collectSharedMedia(items);
    expect(shared.media.map((m) => m.attachment.id)).toEqual(['v', 'p']);
    expect(shared.voice.map((m) => m.attachment.id)).toEqual(['vo']);
    expect(shared.files.map((m) => m.attachment.id)).toEqual(['s']);
    expect(shared.links.map((l) => l.url)).toEqual(['https://a.kg/x', 'http://b.kg']);
  });
});

// ---- downloads and uploads against a scripted server ----

/** A stand-in cipher: a check byte from the key, then the bytes XORed with the key's second byte. */
const testCipher = {
  randomKey: () => crypto.getRandomValues(new Uint8Array(32)),
  encrypt: (plaintext: Uint8Array, key: Uint8Array) => {
    const out = new Uint8Array(plaintext.length + 1);
    out[0] = key[0];
    plaintext.forEach((byte, i) => (out[i + 1] = byte ^ key[1]));
    return out;
  },
  decrypt: (ciphertext: Uint8Array, key: Uint8Array) => {
    if (ciphertext[0] !== key[0]) throw new Error('decrypt: corrupted or wrong key');
    return ciphertext.slice(1).map((byte) => byte ^ key[1]);
  },
} satisfies MediaCipher;

type Route = (url: string, init: RequestInit) => Response | Promise<Response>;

/** Answers requests by the first route whose pattern is in the address; records every address. */
function serve(routes: Array<[string, Route]>) {
  const seen: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const url = String(input);
      seen.push(`${init.method ?? 'GET'} ${url}`);
      const route = routes.find(([pattern]) => url.includes(pattern));
      if (!route) throw new TypeError(`network: ${url}`);
      return route[1](url, init);
    }),
  );
  return seen;
}

const jsonReply = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const bytesReply = (bytes: Uint8Array) => new Response(new Uint8Array(bytes));

const KEY = new Uint8Array(32).fill(7);
const THUMB_KEY = new Uint8Array(32).fill(9);

function encrypted(init: Partial<Omit<Attachment, '$typeName' | '$unknown'>> = {}): Attachment {
  return create(AttachmentSchema, {
    id: 'a1',
    mime: 'image/png',
    kind: 'image',
    encrypted: true,
    key: KEY,
    thumbKey: THUMB_KEY,
    url: 'https://media.test/a1',
    thumbUrl: 'https://media.test/a1-thumb',
    ...init,
  });
}

let madeBlobs: Blob[] = [];

async function loadModules() {
  vi.resetModules();
  const session = await import('../../session');
  const media = await import('./index');
  media.setMediaCipher(testCipher);
  return { session, media };
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  madeBlobs = [];
  let made = 0;
  vi.stubGlobal('URL', Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      madeBlobs.push(blob);
      return `blob:test/${++made}`;
    },
    revokeObjectURL: () => undefined,
  }));
});
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function cached(media: Awaited<ReturnType<typeof loadModules>>['media'], key: string) {
  for (let i = 0; i < 250; i++) {
    const bytes = await media.MediaCache.get(key);
    if (bytes) return bytes;
    await sleep(20);
  }
  return undefined;
}

// Files past the cache's size limit take seconds to encrypt, decrypt and store on a busy machine.
const BIG_FILE_TIMEOUT_MS = 30_000;

describe('loadAttachment', () => {
  it('a download longer than the ciphertext of the sealed size is refused as it arrives, never read whole; one of that length opens', async () => {
    const { media } = await loadModules();
    media.setMediaCipher({ ...testCipher, sealedSize: (size) => size + 1 });
    let pulled = 0;
    const endless = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          pull(controller) {
            pulled += 1;
            if (pulled > 1_000) controller.close();
            else controller.enqueue(new Uint8Array(1_000));
          },
        }),
      );
    serve([
      ['/padded', endless],
      ['/exact', () => bytesReply(testCipher.encrypt(new Uint8Array([1, 2, 3, 4]), KEY))],
    ]);
    const padded = encrypted({ id: 'padded', url: 'https://media.test/padded', size: 4n, thumbUrl: '' });
    await expect(media.loadAttachment(padded)).rejects.toThrow('media longer than its file');
    expect(pulled).toBeLessThan(5);
    await media.loadAttachment(encrypted({ id: 'exact', url: 'https://media.test/exact', size: 4n, thumbUrl: '' }));
    expect(new Uint8Array(await madeBlobs[0].arrayBuffer())).toEqual(new Uint8Array([1, 2, 3, 4]));
  });

  it('two views asking for the same thumbnail at once share one download; the cache then answers without network', async () => {
    const { media } = await loadModules();
    const picture = new Uint8Array([1, 2, 3]);
    const seen = serve([['a1-thumb', () => bytesReply(testCipher.encrypt(picture, THUMB_KEY))]]);
    const [first, second] = await Promise.all([media.loadAttachment(encrypted(), true), media.loadAttachment(encrypted(), true)]);
    expect(first).toBe(second);
    expect(seen).toEqual(['GET https://media.test/a1-thumb']);
    expect(madeBlobs[0].type).toBe('image/jpeg');
    expect(new Uint8Array(await madeBlobs[0].arrayBuffer())).toEqual(picture);
    expect(await media.loadAttachment(encrypted(), true)).toBe(first);

    // What is stored is the ciphertext, as downloaded.
    expect(await cached(media, 'a1:t')).toEqual(testCipher.encrypt(picture, THUMB_KEY));
    const again = await loadModules();
    const offline = serve([]);
    await again.media.loadAttachment(encrypted(), true);
    expect(offline).toEqual([]);
  });

  it('a full file of 15 MiB + 1 byte is shown but not cached; one of 15 MiB is cached', async () => {
    const { media } = await loadModules();
    const big = testCipher.encrypt(new Uint8Array(MEDIA_CACHE_FILE_MAX), KEY); // one check byte more
    const fits = testCipher.encrypt(new Uint8Array(MEDIA_CACHE_FILE_MAX - 1), KEY);
    serve([
      ['/big', () => bytesReply(big)],
      ['/fits', () => bytesReply(fits)],
    ]);
    await media.loadAttachment(encrypted({ id: 'big', url: 'https://media.test/big' }));
    await media.loadAttachment(encrypted({ id: 'fits', url: 'https://media.test/fits' }));
    expect((await cached(media, 'fits:f'))?.byteLength).toBe(MEDIA_CACHE_FILE_MAX);
    expect(await media.MediaCache.get('big:f')).toBeUndefined();
  }, BIG_FILE_TIMEOUT_MS);

  it('an SVG picture gets an opaque type, so it cannot run as a document', async () => {
    const { media } = await loadModules();
    serve([['/a1', () => bytesReply(testCipher.encrypt(new Uint8Array([60]), KEY))]]);
    await media.loadAttachment(encrypted({ mime: 'image/svg+xml', thumbUrl: '' }));
    expect(madeBlobs[0].type).toBe('application/octet-stream');
  });

  it.each([
    ['a failing stored address gets fresh links once', encrypted({ url: 'https://media.test/old' }), false,
      [['/old', () => new Response('', { status: 403 })], ['/v1/media/a1', () => jsonReply(200, { id: 'a1', url: 'https://media.test/new' })], ['/new', () => bytesReply(testCipher.encrypt(new Uint8Array([5]), KEY))]],
      'ok'],
    ['an expired full file skips its stored address', encrypted({ expired: true, url: 'https://media.test/never' }), false,
      [['/v1/media/a1', () => jsonReply(200, { id: 'a1', url: 'https://media.test/new' })], ['/new', () => bytesReply(testCipher.encrypt(new Uint8Array([5]), KEY))]],
      'ok'],
    ['the server answers 404', encrypted({ url: '' }), false, [['/v1/media/a1', () => jsonReply(404, { error: 'not_found' })]], 'expired'],
    ['the server has no full-file address', encrypted({ url: '' }), false, [['/v1/media/a1', () => jsonReply(200, { id: 'a1', thumb_url: 'https://x' })]], 'expired'],
    ['the server has no thumbnail address', encrypted({ thumbUrl: '' }), true, [['/v1/media/a1', () => jsonReply(200, { id: 'a1', url: 'https://x' })]], 'no thumbnail'],
    ['the fresh address fails', encrypted({ url: '' }), false, [['/v1/media/a1', () => jsonReply(200, { id: 'a1', url: 'https://media.test/new' })], ['/new', () => new Response('', { status: 500 })]], 'media 500'],
    ['the attachment has no key', encrypted({ key: new Uint8Array() }), false, [], 'no key'],
    ['the key is wrong', encrypted({ key: new Uint8Array(32).fill(1) }), false, [['/a1', () => bytesReply(testCipher.encrypt(new Uint8Array([5]), KEY))]], 'decrypt: corrupted or wrong key'],
  ] as Array<[string, Attachment, boolean, Array<[string, Route]>, string]>)('%s', async (_, file, thumb, routes, outcome) => {
    const { media } = await loadModules();
    serve(routes);
    const result = media.loadAttachment(file, thumb);
    if (outcome === 'ok') await expect(result).resolves.toMatch(/^blob:/);
    else if (outcome === 'expired') await expect(result).rejects.toBeInstanceOf(media.AttachmentExpired);
    else await expect(result).rejects.toThrow(outcome);
  });

  it.each([
    ['full file', false],
    ['thumbnail', true],
  ])('another message naming an opened attachment\'s id does not get its %s: its own key must open the bytes', async (_name, thumb) => {
    const { media } = await loadModules();
    serve([[thumb ? '/a1-thumb' : '/a1', () => bytesReply(testCipher.encrypt(new Uint8Array([5]), thumb ? THUMB_KEY : KEY))]]);
    const opened = await media.loadAttachment(encrypted(), thumb);
    const otherKey = new Uint8Array(32).fill(3);
    const swapped = media.loadAttachment(encrypted(thumb ? { thumbKey: otherKey } : { key: otherKey }), thumb);
    await expect(swapped).rejects.toThrow('decrypt: corrupted or wrong key');
    expect(await media.loadAttachment(encrypted(), thumb)).toBe(opened);
  });

  it('a failed load is forgotten: the next call downloads again', async () => {
    const { media } = await loadModules();
    let answers = 0;
    serve([['/v1/media/a1', () => jsonReply(404, {})], ['/a1', () => (++answers === 1 ? new Response('', { status: 500 }) : bytesReply(testCipher.encrypt(new Uint8Array([5]), KEY)))]]);
    await expect(media.loadAttachment(encrypted({ thumbUrl: '' }))).rejects.toBeInstanceOf(media.AttachmentExpired);
    await expect(media.loadAttachment(encrypted({ thumbUrl: '' }))).resolves.toMatch(/^blob:/);
  });

  it('through the phone: a copy under a new id answers later loads under the first id; no copy is NotOnPhone', async () => {
    const { media } = await loadModules();
    const seen = serve([
      ['/v1/media/copy', () => jsonReply(200, { id: 'copy', url: 'https://media.test/copy' })],
      ['/copy', () => bytesReply(testCipher.encrypt(new Uint8Array([5]), KEY))],
    ]);
    const phone = {
      hasLink: () => true,
      askPhone: () => undefined,
      retryAsk: () => undefined,
      mediaFromPhone: async (_chat: string, id: string) => (id === 'a1' ? 'copy' : null),
    };
    const gone = encrypted({ url: '', expired: true });
    const url = await media.fetchFromPhone(gone, 'c1', phone);
    expect(await media.loadAttachment(gone)).toBe(url);
    expect(seen.filter((s) => s.includes('/copy'))).toHaveLength(2);
    await expect(media.fetchFromPhone(encrypted({ id: 'other' }), 'c1', phone)).rejects.toBeInstanceOf(media.NotOnPhone);

    // Once its address is gone, the first id still finds the copy, in the cache, with no network.
    expect(await cached(media, 'a1:f')).toEqual(testCipher.encrypt(new Uint8Array([5]), KEY));
    const again = await loadModules();
    const offline = serve([['/v1/media/a1', () => jsonReply(404, { error: 'not_found' })]]);
    await expect(again.media.loadAttachment(gone)).resolves.toMatch(/^blob:/);
    expect(offline).toEqual([]);
    expect(new Uint8Array(await madeBlobs.at(-1)!.arrayBuffer())).toEqual(new Uint8Array([5]));
  });
  it('a phone copy above the size limit of other full files loads again without the phone: by its id once its address is gone, from the cache after a reload', async () => {
    const { media } = await loadModules();
    const video = testCipher.encrypt(new Uint8Array(MEDIA_CACHE_FILE_MAX + 1), KEY);
    const seen = serve([
      ['/v1/media/a1', () => jsonReply(404, { error: 'not_found' })],
      ['/v1/media/copy', () => jsonReply(200, { id: 'copy', url: 'https://media.test/copy' })],
      ['/copy', () => bytesReply(video)],
    ]);
    const asked: string[] = [];
    const phone = {
      hasLink: () => true,
      askPhone: () => undefined,
      retryAsk: () => undefined,
      mediaFromPhone: async (_chat: string, id: string) => (asked.push(id), 'copy'),
    };
    const gone = encrypted({ url: '', expired: true, mime: 'video/mp4' });
    await media.fetchFromPhone(gone, 'c1', phone);
    expect((await cached(media, 'a1:f'))?.byteLength).toBe(video.byteLength);

    (await import('./downloads')).objectUrls.clear(); // the page let the address go
    await expect(media.loadAttachment(gone)).resolves.toMatch(/^blob:/);
    await media.fetchFromPhone(gone, 'c1', phone);
    expect(asked).toEqual(['a1']);
    expect(seen.filter((s) => s.includes('/v1/media/a1'))).toEqual([]);

    const again = await loadModules();
    const offline = serve([['/v1/media/a1', () => jsonReply(404, { error: 'not_found' })]]);
    await expect(again.media.loadAttachment(gone)).resolves.toMatch(/^blob:/);
    expect(offline).toEqual([]);
  }, BIG_FILE_TIMEOUT_MS);
});

describe('MediaCache', () => {
  it('a write that fails leaves the index as it was, so the entries on disk are still evicted in turn', async () => {
    vi.doMock('./limits', async (original) => ({ ...(await original<typeof import('./limits')>()), MEDIA_CACHE_MAX_BYTES: 100 }));
    const { media, session } = await loadModules();
    vi.doUnmock('./limits');
    const bytes = (fill: number) => new Uint8Array(60).fill(fill);
    await media.MediaCache.store('a:t', bytes(1));
    vi.spyOn(session.OfflineDb, 'write').mockResolvedValueOnce(false);
    await media.MediaCache.store('b:t', bytes(2));
    await media.MediaCache.store('c:t', bytes(3));
    const onDisk = await Promise.all(['a:t', 'b:t', 'c:t'].map((key) => media.MediaCache.get(key)));
    expect(onDisk.map((entry) => entry?.[0])).toEqual([undefined, undefined, 3]);
    expect(await session.OfflineDb.get('media', 'u:u1:index')).toEqual([['c:t', 60, expect.any(Number)]]);
  });
});

describe('refreshLinks', () => {
  it.each([
    ['fresh addresses', jsonReply(200, { id: 'a1', url: 'https://n/f', thumb_url: 'https://n/t' }), { url: 'https://n/f', thumbUrl: 'https://n/t', expired: false }],
    ['a record without addresses', jsonReply(200, { id: 'a1' }), { url: '', thumbUrl: '', expired: true }],
    ['a record marked expired', jsonReply(200, { id: 'a1', url: 'https://n/f', expired: true }), { expired: true }],
    ['a 404', jsonReply(404, { error: 'not_found' }), { url: 'https://old', expired: true }],
  ])('%s', async (_, reply, expected) => {
    const { media } = await loadModules();
    serve([['/v1/media/a1', () => reply]]);
    const plain = attachment({ id: 'a1', url: 'https://old' });
    expect(await media.refreshLinks(plain)).toMatchObject(expected);
  });
});

// ---- uploads ----

interface FakeXhr {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: Blob;
}

/** XMLHttpRequest that answers every PUT with 200 after two progress events. */
function fakeXhr(): FakeXhr[] {
  const sent: FakeXhr[] = [];
  class Xhr {
    status = 0;
    upload: { onprogress?: (event: { lengthComputable: boolean; loaded: number; total: number }) => void } = {};
    onload?: () => void;
    onerror?: () => void;
    onabort?: () => void;
    private request = { method: '', url: '', headers: {} as Record<string, string> };
    open(method: string, url: string) {
      this.request.method = method;
      this.request.url = url;
    }
    setRequestHeader(name: string, value: string) {
      this.request.headers[name] = value;
    }
    abort() {
      this.onabort?.();
    }
    send(body: Blob) {
      sent.push({ ...this.request, body });
      queueMicrotask(() => {
        this.upload.onprogress?.({ lengthComputable: true, loaded: body.size / 2, total: body.size });
        this.upload.onprogress?.({ lengthComputable: true, loaded: body.size, total: body.size });
        this.status = 200;
        this.onload?.();
      });
    }
  }
  vi.stubGlobal('XMLHttpRequest', Xhr);
  return sent;
}

it('an upload whose bytes were all handed over but never answered does not read as complete', async () => {
  const { putWithProgress } = await import('../../session');
  class LostXhr {
    upload: { onprogress?: (event: { lengthComputable: boolean; loaded: number; total: number }) => void } = {};
    onerror?: () => void;
    open() {}
    setRequestHeader() {}
    send(body: Blob) {
      queueMicrotask(() => {
        this.upload.onprogress?.({ lengthComputable: true, loaded: body.size, total: body.size });
        this.onerror?.(); // the network went before the storage answered
      });
    }
  }
  vi.stubGlobal('XMLHttpRequest', LostXhr);
  const progress: number[] = [];
  const put = putWithProgress('https://s3.test/put', new Blob([new Uint8Array(8)]), 'image/png', (f) => progress.push(f), new AbortController().signal);
  await expect(put).rejects.toThrow(TypeError);
  expect(progress.length).toBeGreaterThan(0);
  expect(Math.max(...progress)).toBeLessThan(1);
});

describe('uploadEncrypted', () => {
  const photo = () => new File([new Uint8Array([1, 2, 3, 4])], 'sunset.png', { type: 'image/png' });

  async function upload(thumbAddress: boolean, thumbnail: Uint8Array | null) {
    vi.doMock('./thumbnail', () => ({ makeThumbnail: async () => thumbnail, thumbnailSize: () => ({ width: 1, height: 1 }) }));
    const { media } = await loadModules();
    vi.doUnmock('./thumbnail');
    const puts = fakeXhr();
    const posted: unknown[] = [];
    serve([
      ['/v1/media/uploads/att1/complete', () => jsonReply(200, { id: 'att1', mime: 'application/octet-stream', size: '5', encrypted: true })],
      ['/v1/media/uploads', (_url, init) => {
        posted.push(JSON.parse(String(init.body)));
        return jsonReply(200, { attachment_id: 'att1', upload_url: 'https://s3.test/put', ...(thumbAddress ? { thumb_upload_url: 'https://s3.test/thumb' } : {}) });
      }],
    ]);
    const progress: number[] = [];
    const result = await media.uploadEncrypted(photo(), 'image', { width: 4000, height: 3000 }, (f) => progress.push(f), new AbortController().signal);
    return { result, puts, posted, progress };
  }

  it('tells the server only the ciphertext size and an opaque type; the sealed record carries the rest', async () => {
    const { result, puts, posted, progress } = await upload(true, new Uint8Array([9, 9]));
    expect(posted).toEqual([{ encrypted: true, mime: 'application/octet-stream', size: 5 }]);
    expect(puts.map((p) => [p.url, p.headers['Content-Type'], p.body.size])).toEqual([
      ['https://s3.test/put', 'application/octet-stream', 5],
      ['https://s3.test/thumb', 'application/octet-stream', 3],
    ]);
    expect(progress).toEqual([0.5, 0.99, 1]);
    const body = new Uint8Array(await puts[0].body.arrayBuffer());
    expect(testCipher.decrypt(body, result.sealed.key)).toEqual(new Uint8Array([1, 2, 3, 4]));
    const thumb = new Uint8Array(await puts[1].body.arrayBuffer());
    expect(testCipher.decrypt(thumb, result.sealed.thumbKey)).toEqual(new Uint8Array([9, 9]));
    expect(result.attachment.id).toBe('att1');
    expect(result.sealed).toMatchObject({ kind: 'image', mime: 'image/png', name: 'sunset.png', size: 4n, width: 4000, height: 3000, encrypted: true });
  });

  it.each([
    ['a reservation without a thumbnail address', false, new Uint8Array([9])],
    ['a picture that cannot be decoded', true, null],
  ])('%s leaves the thumbnail out and its key empty', async (_, thumbAddress, thumbnail) => {
    const { result, puts } = await upload(thumbAddress, thumbnail);
    expect(puts.map((p) => p.url)).toEqual(['https://s3.test/put']);
    expect(result.sealed.thumbKey).toHaveLength(0);
  });
});
