import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { RealtimeConnection, type Envelope } from '../realtime';
import { SyncLoop } from './syncLoop';

const reply = { requestId: '', payload: { case: 'syncResult', value: { chats: [] } } } as unknown as Envelope;

let requests: Array<() => void>;

beforeEach(() => {
  vi.useFakeTimers();
  requests = [];
  vi.spyOn(RealtimeConnection, 'connected', 'get').mockReturnValue(true);
  // Each request answers when the test says so.
  vi.spyOn(RealtimeConnection, 'request').mockImplementation(
    () => new Promise<Envelope>((resolve) => requests.push(() => resolve(reply))),
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const answerAll = async () => {
  while (requests.length > 0) {
    requests.shift()!();
    await vi.advanceTimersByTimeAsync(0);
  }
};

it('scheduled passes coalesce: the last call within 300 ms wins, one pass runs', async () => {
  const loop = new SyncLoop({ cursors: () => [], applyRound: () => false });
  loop.schedule();
  await vi.advanceTimersByTimeAsync(200);
  loop.schedule();
  await vi.advanceTimersByTimeAsync(299);
  expect(RealtimeConnection.request).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  expect(RealtimeConnection.request).toHaveBeenCalledTimes(1);
  await answerAll();
  expect(RealtimeConnection.request).toHaveBeenCalledTimes(1);
});

it('calls during a pass make exactly one more pass', async () => {
  const loop = new SyncLoop({ cursors: () => [], applyRound: () => false });
  const done = loop.sync();
  void loop.sync();
  void loop.sync();
  await answerAll();
  await done;
  expect(RealtimeConnection.request).toHaveBeenCalledTimes(2);
});

it('a stopped loop sends nothing more, and its scheduled pass never runs', async () => {
  const loop = new SyncLoop({ cursors: () => [], applyRound: () => true });
  loop.schedule();
  loop.stop();
  await vi.advanceTimersByTimeAsync(1_000);
  await loop.sync();
  expect(RealtimeConnection.request).not.toHaveBeenCalled();
});
