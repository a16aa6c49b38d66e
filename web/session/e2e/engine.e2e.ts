// The messaging engine against the fake messaging server: connect, sync, send, pushes, gaps.
import { afterEach, expect, it } from 'vitest';
import { addChat, addUser, control, eventually, eventuallyAsync, login, openPage, serverMessage, storedMessages, type Page } from './harness';
import { installRealE2ee } from './realE2ee';

let page: Page | undefined;
let stopOutbox: (() => void) | undefined;
let realManager: Awaited<ReturnType<typeof installRealE2ee>> | undefined;

afterEach(async () => {
  page?.SyncEngine.stop(false);
  await realManager?.wipe(); // its hold of the device lock ends with it
  realManager = undefined;
  stopOutbox?.();
  stopOutbox = undefined;
  page = undefined;
  await control('clear-controls', {});
});

async function twoUsersWithChat() {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  return { alice, bob, chatId };
}

async function startEngine(p: Page) {
  page = p;
  void p.SyncEngine.start();
  stopOutbox = p.Outbox.start();
  await eventually(() => p.ConnectionStore.getState().status === 'online');
}

const seqs = (p: Page, chatId: string) => p.TimelineStore.getTimeline(chatId)?.items.map((i) => i.seq) ?? [];

it('connects, syncs the history, sends with an ack and takes live pushes', async () => {
  const { alice, bob, chatId } = await twoUsersWithChat();
  for (const text of ['one', 'two', 'three']) await serverMessage(chatId, bob, text, false);
  const p = await openPage(await login(alice));
  await startEngine(p);

  await eventually(() => seqs(p, chatId).length === 3);
  expect(p.TimelineStore.getTimeline(chatId)!.items.map((i) => i.text)).toEqual(['one', 'two', 'three']);
  expect(p.MeStore.getMe()?.displayName).toBe('Alice');
  expect(p.MeStore.getMe()?.id).toBe(alice);

  await p.sendText(chatId, '  hello  ');
  const mine = p.TimelineStore.getTimeline(chatId)!.items.at(-1)!;
  expect(mine).toMatchObject({ seq: 4, key: 's4', text: 'hello' });
  expect(mine.status).toBeUndefined();
  expect((await storedMessages(chatId)).map((m) => m.client_msg_id).at(-1)).toBe(mine.clientMsgId);
  expect(p.ChatsStore.getChat(chatId)?.lastSeq).toBe(4n);

  const before = (await control<{ acks: string[] }>('stats')).acks.length;
  await serverMessage(chatId, bob, 'live');
  await eventually(() => seqs(p, chatId).includes(5));
  expect(p.TimelineStore.getTimeline(chatId)!.cursor).toBe(5);
  // The push was acknowledged by its request id.
  await eventuallyAsync(async () => (await control<{ acks: string[] }>('stats')).acks.length > before);
});

it('a live message past a gap is shown at once; the sync that follows fills the gap', async () => {
  const { alice, bob, chatId } = await twoUsersWithChat();
  await serverMessage(chatId, bob, 'first', false);
  const p = await openPage(await login(alice));
  await startEngine(p);
  await eventually(() => seqs(p, chatId).length === 1);

  await serverMessage(chatId, bob, 'missed 2', false);
  await serverMessage(chatId, bob, 'missed 3', false);
  await serverMessage(chatId, bob, 'live 4');
  await eventually(() => seqs(p, chatId).includes(4));
  await eventually(() => seqs(p, chatId).length === 4);
  expect(seqs(p, chatId)).toEqual([1, 2, 3, 4]);
  expect(p.TimelineStore.getTimeline(chatId)!.cursor).toBe(4);
});

const databases = async () => (await indexedDB.databases()).map((d) => d.name).sort();

/** Every record left in the databases that keep several users' data side by side. */
async function recordsLeft(p: Awaited<ReturnType<typeof openPage>>): Promise<string[]> {
  const left: string[] = [];
  for (const [name, stores] of [['velmor-offline', ['snap', 'media']], ['velmor-e2e-kept', ['opened', 'own']]] as const) {
    if (!(await databases()).includes(name)) continue;
    const db = await p.openDb(name, [...stores]);
    for (const store of stores) left.push(...(await db.entries(store)).map(([key]) => `${name}/${store}/${key}`));
    db.close();
  }
  return left;
}
const velmorKeys = () => Object.keys(localStorage).filter((key) => key.startsWith('velmor.')).sort();

it.each([
  ['the server revokes it on the realtime connection', 'the plaintext stand-in', true],
  ['the server refuses a refresh as revoked', 'the plaintext stand-in', false],
  ['the server revokes it on the realtime connection', 'the real encryption manager', true],
  ['the server refuses a refresh as revoked', 'the real encryption manager', false],
])('when %s, with %s, the session ends as revoked and leaves nothing of its user behind', async (_name, manager, closeSockets) => {
  const { alice, bob, chatId } = await twoUsersWithChat();
  await serverMessage(chatId, bob, 'hello', false);
  const session = await login(alice);
  const p = await openPage(session);
  if (manager === 'the real encryption manager') realManager = await installRealE2ee(p);
  await startEngine(p);
  if (realManager) expect(realManager.ready).toBe(true);
  await eventually(() => seqs(p, chatId).length === 1);
  // What this user's session leaves in the browser: the snapshot, the phone link, the encryption
  // device, a draft and a message deleted for me.
  await eventuallyAsync(async () => (await p.OfflineDb.get('snap', `${p.userRecordPrefix(alice)}head`)) !== undefined);
  for (const [name, store] of [['velmor-link', 'keys'], ['velmor-e2e', 'meta']]) {
    const db = await p.openDb(name, [store]);
    await db.write([store], ({ put }) => put(store, 'k', 'secret'));
    db.close();
  }
  p.DraftStore.setDraft(chatId, 'unsent words');
  p.hideForMe(chatId, 1);
  // (The real manager also opens the store of users' history set aside, empty so far.)
  const kept = manager === 'the real encryption manager' ? ['velmor-e2e-kept'] : [];
  expect(await databases()).toEqual(['velmor-e2e', ...kept, 'velmor-link', 'velmor-offline']);

  await control('revoke', { access_token: session.access_token, close_sockets: closeSockets });
  // Without the socket's word, the next REST call finds the tokens refused.
  if (!closeSockets) await p.fetchChats().catch(() => undefined);
  await eventually(() => p.useSessionState.getState().revoked);
  // Her device and phone link go; the databases shared with the profile's other users stay, empty of hers.
  await eventuallyAsync(async () => !(await databases()).some((name) => name === 'velmor-e2e' || name === 'velmor-link'));
  await eventuallyAsync(async () => (await recordsLeft(p)).length === 0);
  expect(p.SessionStore.getSession()).toBeNull();
  expect(p.ChatsStore.getState().chats).toEqual({});
  expect(p.RealtimeConnection.connected).toBe(false);
  // The installation's id is the device's, not the user's; how the session ended is for the
  // profile's other tabs, which end theirs the same way.
  expect(velmorKeys()).toEqual(['velmor.install_id', 'velmor.session.ended']);
  expect(localStorage.getItem('velmor.session.ended')).toBe('revoked');
  // Nothing is written on the way out, however long the page lives on.
  await new Promise((resolve) => setTimeout(resolve, 1_700));
  expect(await databases()).not.toContain('velmor-e2e');
  expect(await recordsLeft(p)).toEqual([]);
});

it('a refresh token refused without the server saying the session was revoked ends the session but keeps what it stored', async () => {
  const { alice, bob, chatId } = await twoUsersWithChat();
  await serverMessage(chatId, bob, 'hello', false);
  const session = await login(alice);
  const p = await openPage(session);
  await startEngine(p);
  await eventually(() => seqs(p, chatId).length === 1);
  const head = `${p.userRecordPrefix(alice)}head`;
  await eventuallyAsync(async () => (await p.OfflineDb.get('snap', head)) !== undefined);

  // Another tab's refresh took this token and its answer was lost: the server no longer knows it.
  await control('rest-override', { method: 'POST', path: '/v1/auth/refresh', status: 401, body: { error: 'unauthorized' } });
  await control('expire-access', { access_token: session.access_token });
  await p.fetchChats().catch(() => undefined);
  await eventually(() => p.useSessionState.getState().revoked);
  expect(p.SessionStore.getSession()).toBeNull();
  await new Promise((resolve) => setTimeout(resolve, 500));
  expect(await databases()).toContain('velmor-offline');
  expect(await p.OfflineDb.get('snap', head)).toBeDefined();
});

it('a file is uploaded, sent with its attachment and confirmed; the caption goes with the first file only', async () => {
  const { alice, chatId } = await twoUsersWithChat();
  const p = await openPage(await login(alice));
  await startEngine(p);
  await eventually(() => p.ChatsStore.getChat(chatId));

  const files = [new File(['%PDF-1.4 tiny'], 'report.pdf', { type: 'application/pdf' }), new File(['png'], 'a.png', { type: 'image/png' })];
  await p.sendFiles(chatId, files, ' see this ', 0);
  const items = p.TimelineStore.getTimeline(chatId)!.items;
  expect(items.map((i) => [i.status, i.progress, i.type])).toEqual([
    [undefined, undefined, p.ContentType.FILE],
    [undefined, undefined, p.ContentType.IMAGE],
  ]);
  const stored = await control<{ messages: Array<{ content?: string; attachments?: Array<{ name: string; size: string }> }> }>(`chats/${chatId}`);
  const byName = new Map(stored.messages.map((m) => [m.attachments?.[0]?.name, m]));
  expect(atob(byName.get('report.pdf')?.content ?? '')).toBe('see this');
  expect(byName.get('report.pdf')?.attachments?.[0]?.size).toBe('13');
  expect(byName.get('a.png')?.content ?? '').toBe('');
});

it.each([
  ['an own message acknowledged past a gap', 'ack'],
  ['a push past a gap into an empty timeline', 'push'],
])('%s makes the sync that fills the gap', async (_name, how) => {
  const { alice, bob, chatId } = await twoUsersWithChat();
  if (how === 'ack') await serverMessage(chatId, bob, 'one', false);
  const p = await openPage(await login(alice));
  await startEngine(p);
  await eventually(() => p.ChatsStore.getChat(chatId) && seqs(p, chatId).length === (how === 'ack' ? 1 : 0));

  // Messages the page never heard of, then one it does hear of.
  await serverMessage(chatId, bob, 'missed', false);
  await serverMessage(chatId, bob, 'missed too', false);
  if (how === 'ack') await p.sendText(chatId, 'mine');
  else await serverMessage(chatId, bob, 'live');
  const last = how === 'ack' ? 4 : 3;
  await eventually(() => seqs(p, chatId).join() === Array.from({ length: last }, (_, i) => i + 1).join());
  expect(p.TimelineStore.getTimeline(chatId)!.cursor).toBe(last);
});

it('a pass that ends after twenty rounds with more to come is followed by another', async () => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const p = await openPage(await login(alice));
  await startEngine(p);
  // A chat that appears after the chat list arrives from its first message: 1,050 of them.
  const { chat_ids: [chatId] } = await control<{ chat_ids: string[] }>('bulk', { members: [alice, bob], chats: 1, messages_per_chat: 1_050 });
  p.setOpenChat(chatId); // its window may hold them all
  await control('push', { user_id: alice, envelope: { requestId: 'more', syncRequired: {} } });
  await eventually(() => seqs(p, chatId).length === 1_050);
});

it('only the open chat keeps what arrives; the others keep the window a chat list gives them', async () => {
  const { alice, bob, chatId: open } = await twoUsersWithChat();
  const closed = await addChat([alice, bob]);
  for (const chatId of [open, closed]) await control('bulk-messages', { chat_id: chatId, sender_id: bob, count: 100 });
  const p = await openPage(await login(alice));
  p.setOpenChat(open);
  await startEngine(p);
  await eventually(() => seqs(p, open).length === 40 && seqs(p, closed).length === 40);

  // Thirty more in each, then a few live ones.
  for (const chatId of [open, closed]) await control('bulk-messages', { chat_id: chatId, sender_id: bob, count: 30 });
  await control('push', { user_id: alice, envelope: { requestId: 'more', syncRequired: {} } });
  await eventually(() => p.TimelineStore.getTimeline(closed)?.cursor === 130 && seqs(p, open).length === 70);
  for (const chatId of [open, closed]) await serverMessage(chatId, bob, 'live');
  await eventually(() => seqs(p, open).length === 71 && seqs(p, closed).at(-1) === 131);
  // Cut back to 40 when the sync took it past 60 (91 to 130), then one more.
  expect(seqs(p, closed)).toEqual(Array.from({ length: 41 }, (_, i) => 91 + i));
  expect(p.TimelineStore.getTimeline(closed)).toMatchObject({ oldestLoaded: 91, noOlder: false });

  // Leaving a chat cuts it back; what was cut loads again as older pages.
  p.setOpenChat(closed);
  expect(seqs(p, open)).toEqual(Array.from({ length: 40 }, (_, i) => 92 + i));
  await p.SyncEngine.loadOlder(open);
  expect(seqs(p, open)[0]).toBe(42);
});
