// Offline snapshot and sync retries against the fake server.
import { afterEach, expect, it } from 'vitest';
import { addChat, addUser, control, eventually, login, openPage, serverMessage, type Page } from './harness';

let running: Array<() => void> = [];

afterEach(async () => {
  running.forEach((stop) => stop());
  running = [];
  await control('clear-controls', {});
});

function startEngine(p: Page) {
  void p.SyncEngine.start();
  running.push(() => p.SyncEngine.stop());
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

it('the snapshot paints the chat list and messages before the network answers; only for its owner', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  for (const text of ['a', 'b']) await serverMessage(chatId, bob, text, false);
  const aliceSession = await login(alice);

  const first = await openPage(aliceSession);
  startEngine(first);
  await eventually(() => first.TimelineStore.getTimeline(chatId)?.items.length === 2);
  running.forEach((stop) => stop()); // unmount writes the snapshot
  running = [];
  await sleep(100);

  // The next page cannot reach the chat list: what it shows comes from the snapshot.
  await control('rest-override', { method: 'GET', path: '/v1/chats', status: 503, times: 1 });
  const second = await openPage(aliceSession);
  startEngine(second);
  await eventually(() => second.ChatsStore.getState().loaded);
  expect(second.ChatsStore.getState().error).toBe('');
  expect(second.TimelineStore.getTimeline(chatId)?.items.map((i) => i.text)).toEqual(['a', 'b']);
  await eventually(() => second.ConnectionStore.getState().status === 'online');
  running.forEach((stop) => stop());
  running = [];

  await control('clear-controls', {});
  await control('rest-override', { method: 'GET', path: '/v1/chats', status: 503, times: 1 });
  const bobPage = await openPage(await login(bob));
  // Alice's snapshot is not Bob's: until the chat list arrives he sees the load error, no chats.
  const seen: Array<[string, number]> = [];
  bobPage.ChatsStore.subscribe((state) => seen.push([state.error, Object.keys(state.chats).length]));
  startEngine(bobPage);
  await eventually(() => bobPage.ChatsStore.getState().loaded);
  expect(seen[0][0]).not.toBe('');
  expect(seen[0][1]).toBe(0);
  // The chat list comes on the next open of the realtime connection.
  await eventually(() => bobPage.TimelineStore.getTimeline(chatId)?.items.length === 2);
});

it('a rate-limited sync is retried after the wait the server asks for (1 s when it names none)', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  await serverMessage(chatId, bob, 'hello', false);
  await control('reply-rule', { case: 'sync', action: 'error', code: 'rate_limited', retry_after_ms: 0 });
  const p = await openPage(await login(alice));
  startEngine(p);
  await eventually(() => p.ConnectionStore.getState().status === 'online');
  const online = Date.now();
  await eventually(() => p.TimelineStore.getTimeline(chatId)?.items.length === 1);
  expect(Date.now() - online).toBeGreaterThanOrEqual(900);
});

it('older pages load on demand down to the first message; a jump loads until the message is there', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  await control('bulk-messages', { chat_id: chatId, sender_id: bob, count: 120 });
  const p = await openPage(await login(alice));
  startEngine(p);
  const seqs = () => p.TimelineStore.getTimeline(chatId)?.items.map((i) => i.seq) ?? [];
  await eventually(() => seqs().length === 40);
  expect(seqs()[0]).toBe(81);

  await p.SyncEngine.loadOlder(chatId);
  expect(seqs()[0]).toBe(31);
  expect(await p.SyncEngine.jumpToSeq(chatId, 5)).toBe(true);
  expect(seqs()).toEqual(Array.from({ length: 120 }, (_, i) => i + 1));
  await p.SyncEngine.loadOlder(chatId);
  expect(p.TimelineStore.getTimeline(chatId)?.noOlder).toBe(true);

  // A message hidden for me inside the loaded range is not there to jump to.
  p.hideForMe(chatId, 50);
  expect(await p.SyncEngine.jumpToSeq(chatId, 50)).toBe(false);
});

it('a hidden chat keeps a cursor: a pass takes one round, and a push into it starts no pass', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const shown = await addChat([alice, bob]);
  await serverMessage(shown, bob, 'hello', false);
  const hidden = (await control<{ id: string }>('chats', { members: [alice, bob], hidden_for: [alice] })).id;
  await control('bulk-messages', { chat_id: hidden, sender_id: bob, count: 120 });
  const syncRequests = async () => (await control<{ requests: Record<string, number> }>('stats')).requests.sync ?? 0;
  const before = await syncRequests();

  const p = await openPage(await login(alice));
  startEngine(p);
  await eventually(() => p.TimelineStore.getTimeline(shown)?.items.length === 1);
  await sleep(300);
  expect(await syncRequests()).toBe(before + 1);

  await serverMessage(hidden, bob, 'into the hidden chat');
  await sleep(500);
  expect(await syncRequests()).toBe(before + 1);
  expect(p.ChatsStore.getChat(hidden)).toBeUndefined();
  expect(p.TimelineStore.getTimeline(hidden)).toBeUndefined();

  // A hidden chat first heard of in a sync answer costs that one round, not twenty.
  const later = (await control<{ id: string }>('chats', { members: [alice, bob], hidden_for: [alice] })).id;
  await control('bulk-messages', { chat_id: later, sender_id: bob, count: 120 });
  for (const n of [2, 3]) {
    await control('push', { user_id: alice, envelope: { requestId: `sync-${n}`, syncRequired: {} } });
    await sleep(700);
    expect(await syncRequests()).toBe(before + n);
  }
  expect(p.TimelineStore.getTimeline(later)).toBeUndefined();
});

it('the sync after a reconnection reports the newest unread message from others per chat; the first sync reports nothing', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  const quiet = await addChat([alice, bob]);
  await serverMessage(chatId, bob, 'before the page', false);
  const p = await openPage(await login(alice));
  const news: string[][] = [];
  running.push(p.onSyncNews((messages) => news.push(messages.map((m) => `${m.chatId === chatId ? 'chat' : 'quiet'}:${new TextDecoder().decode(m.content)}`))));
  startEngine(p);
  await eventually(() => p.TimelineStore.getTimeline(chatId)?.items.length === 1);

  // Not pushed: they reach the page only by the sync that follows the reconnection.
  for (const text of ['one', 'two']) await serverMessage(chatId, bob, text, false);
  await serverMessage(quiet, alice, 'mine', false);
  await control('drop-sockets', { user_id: alice });
  await eventually(() => p.TimelineStore.getTimeline(chatId)?.items.length === 3);
  await eventually(() => news.length > 0);
  expect(news).toEqual([['chat:two']]);
});
