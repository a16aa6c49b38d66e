import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../session';
import { IncompleteApprovalError, type QrSession, type QrStatus } from './authApi';
import { QrLoginFlow, type QrFlowDeps } from './qrFlow';
import type { LinkKey } from '../e2ee/linkKey';

const KEY = { priv: {} as CryptoKey, pub: new Uint8Array(65) } as LinkKey;

/** A flow whose server answers from `statuses` (the last one repeats) and issues codes of `ttl` s. */
function setup(options: {
  statuses?: Array<QrStatus | Error>;
  /** `expires_in` of every code; given as undefined, the codes carry none. */
  ttl?: unknown;
  create?: () => Promise<QrSession>;
} = {}) {
  const { statuses = ['pending'], create } = options;
  const ttl = 'ttl' in options ? options.ttl : 60;
  let codes = 0;
  let key: LinkKey | null = KEY;
  const queue = [...statuses];
  const deps = {
    createQrSession: vi.fn(
      create ?? (async () => ({ id: `q${++codes}`, secret: 's', qr: `velmor://login?c=${codes}`, expires_in: ttl as number })),
    ),
    pollQrStatus: vi.fn(async (_id: string, _secret: string, _signal: AbortSignal) => {
      const next = queue.length > 1 ? queue.shift()! : queue[0];
      if (next instanceof Error) throw next;
      return next;
    }),
    linkKey: vi.fn(async () => key),
    takeLinkKey: vi.fn(async () => {
      const taken = key;
      key = null;
      return taken;
    }),
    saveLinkKey: vi.fn(async () => undefined),
    qrValue: (qr: string, k: LinkKey | null) => (k ? `${qr}&k=KEY` : qr),
    now: () => Date.now(),
  } satisfies QrFlowDeps;
  const flow = new QrLoginFlow(deps);
  return { flow, deps };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('QR login flow', () => {
  it('shows a code with the link key and polls every 1.5 s', async () => {
    const { flow, deps } = setup();
    flow.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.getState()).toMatchObject({ phase: 'pending', value: 'velmor://login?c=1&k=KEY' });
    expect(flow.getState().life.ttl).toBe(60_000);
    await vi.advanceTimersByTimeAsync(4_500);
    expect(deps.pollQrStatus).toHaveBeenCalledTimes(3);
    flow.stop();
  });

  it('a pending answer after the local expiry renews the code; the same key rides on every code', async () => {
    const { flow, deps } = setup({ ttl: 3 });
    flow.start();
    await vi.advanceTimersByTimeAsync(4_500);
    expect(deps.createQrSession).toHaveBeenCalledTimes(2);
    expect(flow.getState()).toMatchObject({ value: 'velmor://login?c=2&k=KEY', renewals: 1, phase: 'pending' });
    flow.stop();
  });

  it.each([
    ['"scanned" after the local expiry', ['scanned'], 3, 3_000],
    ['a status this page does not know, after the local expiry', ['later' as QrStatus], 3, 3_000],
    ['a code of 60 s whose status request never answers', ['never'], 60, 60_000],
  ] as Array<[string, Array<QrStatus | 'never'>, unknown, number]>)('%s is renewed when it runs out here', async (_why, statuses, ttl, renewedBy) => {
    const { flow, deps } = setup({ statuses: statuses as QrStatus[] });
    const signals: AbortSignal[] = [];
    if (statuses[0] === 'never') deps.pollQrStatus.mockImplementation((_id, _secret, signal) => (signals.push(signal), new Promise<QrStatus>(() => undefined)));
    deps.createQrSession.mockImplementation(async () => ({ id: 'q', secret: 's', qr: 'velmor://login?c=1', expires_in: ttl as number }));
    flow.start();
    await vi.advanceTimersByTimeAsync(renewedBy - 1);
    expect(deps.createQrSession).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.createQrSession).toHaveBeenCalledTimes(2);
    expect(flow.getState()).toMatchObject({ renewals: 1, phase: 'pending' });
    // The request about the old code is given up.
    expect(signals.map((signal) => signal.aborted)).toEqual(statuses[0] === 'never' ? [true] : []);
    flow.stop();
  });

  it.each([
    ['without expires_in', undefined, 900_000],
    ['whose expires_in is text', 'soon', 900_000],
    ['whose expires_in is not positive', -5, 900_000],
    ['whose expires_in is numeric text', '60', 60_000],
  ])('a code %s lives its usable or default lifetime here, and is not renewed at the first poll', async (_name, ttl, lifetime) => {
    const { flow, deps } = setup({ statuses: ['pending'], ttl });
    flow.start();
    await vi.advanceTimersByTimeAsync(4_500);
    expect(deps.createQrSession).toHaveBeenCalledTimes(1);
    expect(flow.getState().life.ttl).toBe(lifetime);
    flow.stop();
  });

  it('seven expiries end in "stale" with no more requests until the refresh, which starts over', async () => {
    const { flow, deps } = setup({ statuses: ['expired'] });
    flow.start();
    await vi.advanceTimersByTimeAsync(7 * 1_500);
    expect(deps.createQrSession).toHaveBeenCalledTimes(7);
    expect(flow.getState()).toMatchObject({ phase: 'stale', renewals: 7 });

    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.createQrSession).toHaveBeenCalledTimes(7);
    expect(deps.pollQrStatus).toHaveBeenCalledTimes(7);

    flow.restart();
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.getState()).toMatchObject({ phase: 'pending', renewals: 0, generation: 1 });
    await vi.advanceTimersByTimeAsync(7 * 1_500);
    expect(deps.createQrSession).toHaveBeenCalledTimes(14);
    expect(flow.getState().phase).toBe('stale');
  });

  it('a decline keeps its notice through the renewal until the new code is scanned', async () => {
    const { flow } = setup({ statuses: ['declined', 'pending', 'scanned', 'expired', 'pending'] });
    flow.start();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(flow.getState()).toMatchObject({ notice: 'declined', phase: 'pending', renewals: 1 });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(flow.getState()).toMatchObject({ notice: 'declined', phase: 'pending' });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(flow.getState()).toMatchObject({ notice: '', phase: 'scanned' });
    // An expiry after the scan renews the code and lifts the veil.
    await vi.advanceTimersByTimeAsync(1_500);
    expect(flow.getState()).toMatchObject({ phase: 'pending', renewals: 2 });
    flow.stop();
  });

  it('approval stores the link key once and stops polling', async () => {
    const { flow, deps } = setup({ statuses: ['scanned', 'approved'] });
    flow.start();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(deps.saveLinkKey).toHaveBeenCalledWith(KEY);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(deps.pollQrStatus).toHaveBeenCalledTimes(2);
    flow.stop();
  });

  it('an approval without both tokens ends in an error with the refresh button, not a silent wait', async () => {
    const { flow, deps } = setup({ statuses: [new IncompleteApprovalError()] });
    flow.start();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(flow.getState()).toMatchObject({ phase: 'error', notice: 'failed' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.pollQrStatus).toHaveBeenCalledTimes(1);
    expect(deps.saveLinkKey).not.toHaveBeenCalled();
    flow.stop();
  });

  it('failed polls are retried quietly, and renew the code once it has run out here', async () => {
    const { flow, deps } = setup({ statuses: [new TypeError('offline')], ttl: 4 });
    flow.start();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(flow.getState()).toMatchObject({ phase: 'pending', renewals: 0 });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(deps.createQrSession).toHaveBeenCalledTimes(2);
    flow.stop();
  });

  it.each([
    [new ApiError(429, 'rate_limited'), 'rateLimited'],
    [new TypeError('Failed to fetch'), 'offline'],
  ])('a code that cannot be had (%s) shows the error "%s" and is not retried', async (error, notice) => {
    const { flow, deps } = setup({ create: () => Promise.reject(error) });
    flow.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(flow.getState()).toMatchObject({ phase: 'error', notice });
    expect(deps.createQrSession).toHaveBeenCalledTimes(1);
  });

  it('after stop an answer in flight changes nothing and no poll follows', async () => {
    let answer!: (status: QrStatus) => void;
    const { flow, deps } = setup();
    deps.pollQrStatus.mockImplementationOnce(() => new Promise<QrStatus>((resolve) => (answer = resolve)));
    flow.start();
    await vi.advanceTimersByTimeAsync(1_500);
    flow.stop();
    answer('declined');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(flow.getState().notice).toBe('');
    expect(deps.pollQrStatus).toHaveBeenCalledTimes(1);
  });
});
