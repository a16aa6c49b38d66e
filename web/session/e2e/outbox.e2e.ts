// The outbox against the fake server: a send whose ack never comes is sent again after a
// reconnect with the same client id, and so is a failed text that the user retries. (Reloads and
// tabs of the real page: web/e2e/outbox.e2e.ts.)
import { afterEach, expect, it, vi } from 'vitest';
import { addChat, addUser, control, eventually, eventuallyAsync, login, openPage, storedMessages, type Page } from './harness';

let running: Array<() => void> = [];

afterEach(async () => {
  running.forEach((stop) => stop());
  running = [];
  vi.useRealTimers();
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => true });
  await control('clear-controls', {});
});

async function startEngine(p: Page) {
  void p.SyncEngine.start();
  const stopOutbox = p.Outbox.start();
  // The page's own order: the engine stops first, then the outbox.
  running.push(() => {
    p.SyncEngine.stop();
    stopOutbox();
  });
  await eventually(() => p.ConnectionStore.getState().status === 'online');
}

/** Alice's running page and her chat with Bob. */
async function aliceWithBob() {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  const p = await openPage(await login(alice));
  await startEngine(p);
  await eventually(() => p.ChatsStore.getChat(chatId));
  return { alice, chatId, p };
}

const items = (p: Page, chatId: string) => p.TimelineStore.getTimeline(chatId)?.items ?? [];

it.each([
  ['the ack comes first', 0],
  ['the synced row comes first', 400],
])('an ack withheld for 15 s queues the item; after a reconnect it is sent again and shown once (%s)', async (_name, ackDelay) => {
  const { alice, chatId, p } = await aliceWithBob();

  await control('reply-rule', { case: 'messageNew', action: 'withhold' });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'], shouldAdvanceTime: true });
  const sending = p.sendText(chatId, 'hello');
  await eventuallyAsync(async () => (await storedMessages(chatId)).length === 1);
  await vi.advanceTimersByTimeAsync(15_000);
  await sending;

  const [queued] = items(p, chatId);
  expect(queued).toMatchObject({ seq: 0, status: 'sending', text: 'hello' });
  expect(p.Outbox.keys()).toEqual([queued.key]);

  if (ackDelay > 0) await control('reply-rule', { case: 'messageNew', action: 'delay', ms: ackDelay });
  await control('drop-sockets', { user_id: alice });
  await eventually(() => p.ConnectionStore.getState().status === 'offline');
  await vi.advanceTimersByTimeAsync(5_001); // the quick reconnect
  await eventually(() => items(p, chatId).length === 1 && items(p, chatId)[0].seq === 1 && p.Outbox.keys().length === 0);
  await vi.advanceTimersByTimeAsync(ackDelay + 100);
  await new Promise((resolve) => setTimeout(resolve, ackDelay + 100));

  expect(items(p, chatId).map((i) => [i.seq, i.clientMsgId, i.status])).toEqual([[1, queued.clientMsgId, undefined]]);
  const stored = await storedMessages(chatId);
  expect(stored.map((m) => m.client_msg_id)).toEqual([queued.clientMsgId]);
});

it('a text whose first send was stored but answered with an error is retried as the same message: the chat holds it once', async () => {
  const { chatId, p } = await aliceWithBob();

  await control('reply-rule', { case: 'messageNew', action: 'error', code: 'internal', handled: true });
  await p.sendText(chatId, 'once');
  const [failed] = items(p, chatId);
  expect(failed).toMatchObject({ seq: 0, status: 'failed', text: 'once' });
  expect((await storedMessages(chatId)).map((m) => m.client_msg_id)).toEqual([failed.clientMsgId]);

  await p.retrySend(chatId, failed.key);
  expect(items(p, chatId).map((i) => [i.seq, i.text, i.status])).toEqual([[1, 'once', undefined]]);
  expect((await storedMessages(chatId)).map((m) => m.client_msg_id)).toEqual([failed.clientMsgId]);
});
