import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WsError } from '../api';
import { RealtimeClient, reconnectDelay, type SocketLike } from './realtimeConnection';
import { decodeEnvelope, encodeEnvelope, type Envelope, type PayloadInit } from './wire';

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  sent: Envelope[] = [];
  closedWith: [number?, string?] | null = null;
  constructor(readonly url: string) {}
  send(data: Uint8Array) {
    this.sent.push(decodeEnvelope(data)!);
  }
  close(code?: number, reason?: string) {
    this.closedWith = [code, reason];
    this.readyState = 3;
  }
  // server side
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  push(requestId: string, payload: PayloadInit) {
    const bytes = encodeEnvelope(requestId, payload);
    this.onmessage?.({ data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) });
  }
  drop(reason = '') {
    this.readyState = 3;
    this.onclose?.({ code: 1006, reason });
  }
}

function setup(overrides: { token?: () => Promise<string | null>; refresh?: () => Promise<unknown> } = {}) {
  const sockets: FakeSocket[] = [];
  const network = new EventTarget();
  const refresh = vi.fn(overrides.refresh ?? (async () => ({ access: 't2' })));
  const markRemoved = vi.fn();
  const rc = new RealtimeClient({
    openSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    getAccessToken: overrides.token ?? (async () => 't1'),
    refresh,
    markRemoved,
    url: (token) => `ws://x/v1/ws?token=${token}&protocol=8`,
    random: () => 0,
    network,
  });
  const events: string[] = [];
  rc.on('status', (s) => events.push(s));
  rc.on('open', () => events.push('open'));
  rc.on('revoked', () => events.push('revoked'));
  const last = () => sockets[sockets.length - 1];
  /** Starts (or lets a scheduled attempt run) and opens the new socket. */
  const online = async () => {
    await vi.advanceTimersByTimeAsync(0);
    last().open();
  };
  return { rc, sockets, last, network, refresh, markRemoved, events, online };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('RealtimeConnection', () => {
  it('replies resolve requests by id; an error reply rejects; no reply in 15 s times out', async () => {
    const { rc, last, online } = setup();
    rc.start();
    await online();
    const ping = rc.request({ case: 'ping', value: {} });
    const sync = rc.request({ case: 'sync', value: {} });
    const late = rc.request({ case: 'sync', value: {} });
    const [pingId, syncId, lateId] = last().sent.map((e) => e.requestId);
    expect(pingId).toMatch(/^w[0-9a-z]+-1$/);
    expect(syncId).toMatch(/-2$/);
    last().push(syncId, { case: 'error', value: { code: 'rate_limited', message: 'slow', retryAfterMs: 2500n } });
    last().push(pingId, { case: 'pong', value: {} });
    await expect(ping).resolves.toMatchObject({ payload: { case: 'pong' } });
    await expect(sync).rejects.toMatchObject({ code: 'rate_limited', retryAfterMs: 2500 });
    const timedOut = expect(late).rejects.toMatchObject({ code: 'timeout', message: 'request timed out' });
    await vi.advanceTimersByTimeAsync(15_000);
    await timedOut;
    // A reply after its time-out is handled like a push: acknowledged (it is not an ack or pong).
    last().push(lateId, { case: 'syncResult', value: {} });
    expect(last().sent.at(-1)).toMatchObject({ requestId: lateId, payload: { case: 'ack' } });
    rc.stop();
  });

  it('fails requests at once while offline and drops notifications', async () => {
    const { rc } = setup();
    await expect(rc.request({ case: 'ping', value: {} })).rejects.toEqual(new WsError('offline', 'not connected'));
    expect(() => rc.notify({ case: 'typing', value: {} })).not.toThrow();
  });

  it.each<[string, PayloadInit, string, boolean]>([
    ['an unhandled case', { case: 'messagePlayed', value: {} }, 'p1', true],
    ['a new message', { case: 'messageNew', value: {} }, 'p2', true],
    ['an ack', { case: 'ack', value: {} }, 'p3', false],
    ['a pong', { case: 'pong', value: {} }, 'p4', false],
    ['a notification without id', { case: 'typing', value: {} }, '', false],
  ])('a push of %s is acknowledged: %s', async (_name, payload, requestId, acked) => {
    const { rc, last, online } = setup();
    const seen: string[] = [];
    rc.on('messageNew', () => seen.push(`handled after ${last().sent.length} sent`));
    rc.start();
    await online();
    last().push(requestId, payload);
    const acks = last().sent.filter((e) => e.payload.case === 'ack');
    expect(acks.map((e) => e.requestId)).toEqual(acked ? [requestId] : []);
    if (payload.case === 'messageNew') expect(seen).toEqual(['handled after 1 sent']);
  });

  it('ignores an envelope without payload, text frames and bytes that are not an envelope', async () => {
    const { rc, last, online } = setup();
    rc.start();
    await online();
    last().push('p1', undefined as unknown as PayloadInit);
    last().onmessage?.({ data: 'text frame' });
    last().onmessage?.({ data: new Uint8Array([0xff, 0xff]).buffer });
    expect(last().sent).toEqual([]);
  });

  it('revocation: a "session_revoked" close and an error push stop without reconnecting', async () => {
    const { rc, sockets, last, online, events, markRemoved } = setup();
    rc.start();
    await online();
    const pending = rc.request({ case: 'ping', value: {} });
    last().push('x', { case: 'pong', value: {} }); // the server has spoken
    last().drop('session_revoked');
    await expect(pending).rejects.toMatchObject({ code: 'closed' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(1);
    expect(rc.status).toBe('online');
    expect(events.at(-1)).toBe('revoked');

    const other = setup();
    other.rc.start();
    await other.online();
    other.last().push('p9', { case: 'error', value: { code: 'work.account_removed' } });
    expect(other.markRemoved).toHaveBeenCalled();
    expect(other.events.at(-1)).toBe('revoked');
    expect(other.last().sent).toEqual([]);
    void markRemoved;
  });

  it('refreshes the token on the 1st and 5th failed handshake and backs off in between', async () => {
    const { rc, sockets, refresh } = setup();
    rc.start();
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let failure = 1; failure <= 5; failure++) {
      sockets.at(-1)!.drop();
      const count = sockets.length;
      let waited = 0;
      while (sockets.length === count) {
        await vi.advanceTimersByTimeAsync(250);
        waited += 250;
      }
      waits.push(waited);
      expect(refresh).toHaveBeenCalledTimes(failure === 5 ? 2 : 1);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000]);
  });

  // A refresh whose answer was lost may still have replaced the tokens on the server: the token in
  // hand is then dead, and waiting for the 5th failure to refresh again leaves the page offline for
  // half a minute (or signed out, once the old refresh token's grace has passed).
  it('a refresh that failed is forced again at the next failed handshake', async () => {
    let refreshes = 0;
    const { rc, sockets, refresh } = setup({
      refresh: async () => {
        if (++refreshes === 1) throw new TypeError('fetch failed');
        return { access: 't2' };
      },
    });
    rc.start();
    await vi.advanceTimersByTimeAsync(0);
    sockets.at(-1)!.drop();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sockets).toHaveLength(2);
    sockets.at(-1)!.drop();
    await vi.advanceTimersByTimeAsync(0);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('start after stop begins with a fresh back-off, as after the network returns', async () => {
    const { rc, sockets } = setup();
    rc.start();
    await vi.advanceTimersByTimeAsync(0);
    for (let failure = 1; failure <= 5; failure++) {
      sockets.at(-1)!.drop();
      const count = sockets.length;
      while (sockets.length === count) await vi.advanceTimersByTimeAsync(250);
    }
    rc.stop();
    rc.start();
    await vi.advanceTimersByTimeAsync(0);
    sockets.at(-1)!.drop();
    // The 1st failure of the new start: a refresh, then the first step of the back-off.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sockets).toHaveLength(8);
  });

  it('a server that accepts each socket and closes it before a word gets a back-off, not a storm', async () => {
    const { rc, sockets, refresh } = setup();
    rc.start();
    // Every socket opens and is closed at once, as an overloaded server or a proxy may do.
    const answer = () => {
      const socket = sockets.at(-1);
      if (socket && socket.readyState === 0) {
        socket.open();
        socket.drop();
      }
    };
    for (let elapsed = 0; elapsed < 60_000; elapsed += 10) {
      await vi.advanceTimersByTimeAsync(10);
      answer();
    }
    // Attempts at 0, 1, 3, 7, 15 and 31 s (with no jitter), not one every few milliseconds; the
    // token was refreshed on the 1st and 5th.
    expect(sockets).toHaveLength(6);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('after an online socket drops, retries within 5 s; a failed handshake next waits 2 s', async () => {
    const { rc, sockets, last, online, refresh } = setup();
    rc.start();
    await online();
    last().push('x', { case: 'pong', value: {} });
    last().drop();
    expect(rc.status).toBe('offline');
    await vi.advanceTimersByTimeAsync(0); // random() = 0: the quick retry is immediate
    expect(sockets).toHaveLength(2);
    last().drop();
    await vi.advanceTimersByTimeAsync(1_999);
    expect(sockets).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(3);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('the online event during a back-off connects at once; during a handshake it leaves one socket', async () => {
    const { rc, sockets, network } = setup();
    rc.start();
    await vi.advanceTimersByTimeAsync(0);
    network.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(2);
    expect(sockets[0].closedWith).not.toBeNull();
    // The replaced socket's late events change nothing.
    sockets[0].open();
    expect(rc.connected).toBe(false);
    sockets[1].open();
    expect(rc.connected).toBe(true);
    expect(sockets.filter((s) => s.readyState === 1 && s.closedWith === null)).toHaveLength(1);
  });

  it('a silent connection is closed with "ping timeout" and reconnects', async () => {
    const { rc, sockets, last, online } = setup();
    rc.start();
    await online();
    last().push('x', { case: 'pong', value: {} });
    await vi.advanceTimersByTimeAsync(25_000);
    expect(last().sent.at(-1)?.payload.case).toBe('ping');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(sockets[0].closedWith).toEqual([4000, 'ping timeout']);
    expect(rc.status).toBe('offline');
    await vi.advanceTimersByTimeAsync(10);
    expect(sockets).toHaveLength(2);
  });

  it('stop rejects pending requests with "closed"; start connects again and ids keep counting', async () => {
    const { rc, last, online, events } = setup();
    rc.start();
    await online();
    const pending = rc.request({ case: 'ping', value: {} });
    rc.stop();
    await expect(pending).rejects.toMatchObject({ code: 'closed', message: 'connection closed' });
    expect(events).toEqual(['connecting', 'online', 'open', 'offline']);
    rc.start();
    await online();
    void rc.request({ case: 'ping', value: {} }).catch(() => undefined);
    expect(last().sent[0].requestId).toMatch(/-2$/);
    rc.stop();
  });

  it('without a session the connection reports revoked and does not retry', async () => {
    const { rc, sockets, events } = setup({ token: async () => null });
    rc.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(0);
    expect(events).toEqual(['connecting', 'revoked']);
  });

  it.each([
    [0, 0, 1000],
    [0, 0.999, 1249],
    [2, 0, 4000],
    [5, 0, 30000],
    [5, 0.999, 37492],
    [50, 0, 30000],
  ])('reconnect delay for attempt %i with random %f is %i', (attempt, random, delay) => {
    expect(reconnectDelay(attempt, () => random)).toBe(delay);
  });
});
