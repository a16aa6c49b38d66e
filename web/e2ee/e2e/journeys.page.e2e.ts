// Encryption journeys through the messenger page in Debian's Chromium: users type in the composer
// and read the conversation view; every device is a browser context of its own, a reload is a
// real reload, and the fake server is checked for what it holds.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { create } from '@bufbuild/protobuf';
import { ChatType, ContentType, MessageSchema } from '../../session';
import { queuedOnDisk } from '../../e2e/liveHarness';
import { composer, isSealed, lockLine, readOn, say, startScreens, tile, until, type Device, type ScreensWorld } from './screens';

let world: ScreensWorld;
let devices: Device[] = [];

beforeAll(async () => {
  world = await startScreens();
}, 120_000);
afterAll(async () => world?.stop());
afterEach(async () => {
  const problems = devices.flatMap((d) => d.problems);
  await Promise.all(devices.map((d) => d.context.close()));
  devices = [];
  expect(problems).toEqual([]);
});

async function open(userId: string, chatId: string, options?: { keyless?: boolean }): Promise<Device> {
  const device = await world.device(userId, chatId, options);
  devices.push(device);
  return device;
}

const commits = (chatId: string) => world.stored(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT).length;
const rowAt = (chatId: string, seq: number) => world.stored(chatId).find((m) => Number(m.seq) === seq);
const gate = (page: Page) => page.getByRole('dialog', { name: 'Velmor is open in another tab' });

/** Two users, a direct chat between them and one device each. */
async function pair(first: string, second: string) {
  const a = world.addUser(first);
  const b = world.addUser(second);
  const chatId = world.addChat([a, b]);
  const da = await open(a, chatId);
  const db = await open(b, chatId);
  return { a, b, chatId, da, db };
}

it('a first message creates the group; both devices of the peer read it, the answer is read back; the server holds no plaintext', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const b1 = await open(b, chatId);
  const b2 = await open(b, chatId);
  const a1 = await open(a, chatId);

  await say(a1.page, 'salam from Aida');
  await readOn([b1.page, b2.page], 'salam from Aida');
  await say(b2.page, 'salam, Aida');
  await readOn([a1.page, b1.page], 'salam, Aida');

  const rows = world.stored(chatId);
  expect(rows.map((m) => m.contentType)).toEqual([ContentType.MLS_COMMIT, ContentType.MLS, ContentType.MLS]);
  const held = [...rows.map((m) => m.content), ...world.server.state.mls.allBytes()].map((bytes) => Buffer.from(bytes).toString('latin1'));
  for (const text of ['salam from Aida', 'salam, Aida']) expect(held.some((h) => h.includes(text))).toBe(false);
});

it('in a group of four a removed member loses the chat; the others read the next message', async () => {
  const [a, b, c, d] = ['Aibek', 'Baktygul', 'Cholpon', 'Dastan'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c, d], ChatType.GROUP);
  const [da, db, dc, dd] = await Promise.all([a, b, c, d].map((u) => open(u, chatId)));

  await say(da.page, 'four of us');
  await readOn([db.page, dc.page, dd.page], 'four of us');

  await world.control('/test/chat-members', { chat_id: chatId, remove: [d] });
  await dd.page.getByText('Chat not found').waitFor();

  // The next sender's device commits the removal before it seals.
  const next = await say(db.page, 'three of us');
  await readOn([da.page, dc.page], 'three of us');
  expect(isSealed(rowAt(chatId, next))).toBe(true);
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dd.deviceId)).toBe(false);
  // Nothing of the chat after the removal reached the removed device's storage.
  const openedThere = await dd.page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((ok, no) => {
      const request = indexedDB.open('velmor-e2e');
      request.onsuccess = () => ok(request.result);
      request.onerror = () => no(request.error);
    });
    const keys = await new Promise<IDBValidKey[]>((ok) => {
      const request = db.transaction('opened').objectStore('opened').getAllKeys();
      request.onsuccess = () => ok(request.result);
    });
    db.close();
    return keys.map(String);
  });
  expect(openedThere.some((key) => key.startsWith(`${chatId}/`))).toBe(true);
  expect(openedThere).not.toContain(`${chatId}/${next}`);
});

it('a device offline through two commits catches up and reads what followed', async () => {
  const [a, b, c] = ['Asel', 'Bolot', 'Chynara'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db] = await Promise.all([a, b, c].map((u) => open(u, chatId)));
  await say(da.page, 'before');
  await readOn([db.page], 'before');

  await db.page.close();
  // Two more devices of C arrive while B is away: each joins the group by a commit of its own.
  await open(c, chatId);
  await until('the second commit', () => commits(chatId) >= 2);
  const dc3 = await open(c, chatId);
  await until('the third commit', () => commits(chatId) >= 3);
  expect(commits(chatId)).toBe(3);
  const after = await say(dc3.page, 'after two commits');

  const back = await db.tab(`/chat/${chatId}`);
  await readOn([back], 'after two commits');
  await readOn([back], 'before');
  expect(isSealed(rowAt(chatId, after))).toBe(true);
});

it('a reload continues the group from IndexedDB: history stays readable and nothing is joined again', async () => {
  const { chatId, da, db } = await pair('Ainura', 'Beksultan');
  const first = await say(da.page, 'kept across reloads');
  await readOn([db.page], 'kept across reloads');
  expect(isSealed(rowAt(chatId, first))).toBe(true);
  const commitsBefore = commits(chatId);

  for (const d of [da, db]) {
    await d.page.reload();
    await tile(d.page, 'kept across reloads').waitFor();
  }
  const next = await say(da.page, 'after the reload');
  await readOn([db.page], 'after the reload');
  await say(db.page, 'read you after the reload');
  await readOn([da.page], 'read you after the reload');
  expect(isSealed(rowAt(chatId, next))).toBe(true);
  expect(commits(chatId)).toBe(commitsBefore);
});

it('a second tab waits behind the gate while the first holds the device; "Use here" moves it there and back', async () => {
  const { a, chatId, da, db } = await pair('Alina', 'Bermet');
  const socketsOfA = () => world.server.realtime.socketsOf(a).length;

  const second = await da.tab(`/chat/${chatId}`);
  await gate(second).waitFor();
  expect(socketsOfA()).toBe(1);
  expect(await gate(da.page).count()).toBe(0);

  await gate(second).getByRole('button', { name: 'Use here' }).click();
  await gate(second).waitFor({ state: 'detached' });
  await gate(da.page).waitFor();
  await until('one socket of A, the second tab', () => socketsOfA() === 1);
  await say(db.page, 'to the second tab');
  await readOn([second], 'to the second tab');
  const answer = await say(second, 'from the second tab');
  await readOn([db.page], 'from the second tab');
  expect(isSealed(rowAt(chatId, answer))).toBe(true);

  // The owner closes; the first tab takes the device back.
  await second.close();
  await gate(da.page).getByRole('button', { name: 'Use here' }).click();
  await gate(da.page).waitFor({ state: 'detached' });
  await say(da.page, 'from the first tab again');
  await readOn([db.page], 'from the first tab again');
  await readOn([da.page], 'to the second tab');
});

it('a row the device cannot open shows its placeholder and the queue goes on; plaintext after encryption is refused', async () => {
  const { a, b, chatId, da, db } = await pair('Adilet', 'Bubusara');
  const first = await say(da.page, 'first');
  await readOn([db.page], 'first');

  const inject = async (body: object) =>
    Number(((await world.control('/test/messages', { chat_id: chatId, sender_id: a, ...body })) as { seq: string }).seq);
  const garbage = await inject({ content_base64: Buffer.from('not an mls message at all').toString('base64'), content_type: ContentType.MLS });
  const plain = await inject({ text: 'sneaked in plaintext' });
  // The server's own plain edit of the decrypted message: edits here travel sealed.
  const serverWords = Buffer.from('words of the server').toString('base64');
  await world.control('/test/push', {
    user_id: b,
    envelope: { message_edit: { chat_id: chatId, seq: String(first), content: serverWords, content_type: 'CONTENT_TYPE_TEXT', edited_at_ms: String(Date.now()) } },
  });
  await say(da.page, 'still readable'); // arrives after the edit on the same socket

  await readOn([db.page], 'still readable');
  await expect.poll(() => lockLine(db.page, garbage).textContent()).toBe("⚠️ Couldn't decrypt this message");
  await expect.poll(() => lockLine(db.page, plain).textContent()).toBe("⚠️ Message isn't encrypted — not shown");
  expect(await db.page.getByText('sneaked in plaintext').count()).toBe(0);
  expect(await db.page.getByText('words of the server').count()).toBe(0);
  expect(await tile(db.page, 'first').locator('.meta-edited').count()).toBe(0);

  // A browser that cannot keep keys says so, keeps the encrypted rows locked and sends nothing in
  // plaintext.
  const keyless = await open(b, chatId, { keyless: true });
  await keyless.page.getByRole('status').filter({ hasText: "This browser can't keep encryption keys" }).waitFor();
  await expect.poll(() => lockLine(keyless.page, first).textContent()).toBe('🔒 Waiting for this message…');
  await composer(keyless.page).fill('not in plaintext');
  await composer(keyless.page).press('Enter');
  await tile(keyless.page, 'not in plaintext').locator('.meta-error', { hasText: "Encryption isn't ready yet — try again in a minute" }).waitFor();
  const held = world.stored(chatId).map((m) => Buffer.from(m.content).toString('latin1'));
  expect(held.some((h) => h.includes('not in plaintext'))).toBe(false);
});

it('a new device from which the server hides the group of an encrypted chat sends nothing of it in plaintext', async () => {
  const { a, chatId, da, db } = await pair('Aida', 'Bakyt');
  const first = await say(da.page, 'salam, sealed from the start');
  await readOn([db.page], 'salam, sealed from the start');
  // Nobody who could add a new device is online; the server answers that the chat has no group.
  await Promise.all([da.context.close(), db.context.close()]);
  for (const path of [`/v1/chats/${chatId}/mls`, `/v1/chats/${chatId}/mls/group-info`]) {
    await world.control('/test/rest-override', { method: 'GET', path, status: 404, body: { error: 'not_found' }, times: 200 });
  }

  const fresh = await open(a, chatId);
  const frames: Buffer[] = [];
  fresh.page.on('websocket', (socket) => socket.on('framesent', (frame) => frames.push(Buffer.from(frame.payload))));
  await fresh.page.reload();
  await lockLine(fresh.page, first).waitFor();

  const words = 'typed on the new device';
  await composer(fresh.page).fill(words);
  await composer(fresh.page).press('Enter');
  const inPlaintext = () => frames.some((frame) => frame.includes(Buffer.from(words)));
  const notice = fresh.page.getByText('Encryption isn\'t ready yet — try again in a minute');
  await until('the send refused or gone out', async () => inPlaintext() || (await notice.count()) > 0);
  expect(inPlaintext()).toBe(false);
  expect(world.stored(chatId).some((m) => Buffer.from(m.content).includes(Buffer.from(words)))).toBe(false);
  await world.control('/test/clear-controls', {});
});

it('a message the server stored and still refused as stale goes again and shows once on both sides, also after a reload', async () => {
  const { chatId, da, db } = await pair('Aida', 'Bakyt');
  await say(da.page, 'salam, Bakyt');
  await readOn([db.page], 'salam, Bakyt');
  // The server keeps Aida's next message, answers that it was sealed in a stale epoch, and keeps
  // her resend of it too, as a second row under the same client id.
  await world.control('/test/reply-rule', { case: 'messageNew', action: 'stale_stored' });
  const words = 'said once, kept twice';
  await say(da.page, words);
  const tries = () => world.stored(chatId).filter((m) => m.senderId === da.userId && m.contentType === ContentType.MLS).slice(1);
  await until('both tries stored', () => tries().length === 2);
  const [first, second] = tries();
  expect(first.clientMsgId).toBe(second.clientMsgId);
  // Each side has dealt with both rows once the messages after them show.
  await say(da.page, 'Aida after it');
  await say(db.page, 'Bakyt after it');
  await readOn([da.page, db.page], 'Aida after it');
  await readOn([da.page, db.page], 'Bakyt after it');
  const shownOnce = async () => {
    const pages = [da.page, db.page];
    await Promise.all(pages.map((page) => tile(page, words).first().waitFor()));
    expect(await Promise.all(pages.map((page) => tile(page, words).count()))).toEqual([1, 1]);
    // Both sides show it at the first row that holds it, so an edit or a reply names the same row.
    const seq = String(first.seq);
    expect(await Promise.all(pages.map((page) => tile(page, words).getAttribute('data-seq')))).toEqual([seq, seq]);
  };
  await shownOnce();
  await Promise.all([da.page.reload(), db.page.reload()]);
  await readOn([da.page, db.page], 'Bakyt after it');
  await shownOnce();
});

it('an own message the server acknowledged and stored nowhere stays on screen, not sent, and goes again with Retry', async () => {
  const { chatId, da, db } = await pair('Aida', 'Bakyt');
  await say(da.page, 'salam, Bakyt');
  await readOn([db.page], 'salam, Bakyt');
  // The server acknowledges Aida's next message at the seq Bakyt's next message then gets.
  await world.control('/test/reply-rule', { case: 'messageNew', action: 'ack_unstored' });
  const lost = 'words the server never kept';
  await composer(da.page).fill(lost);
  await composer(da.page).press('Enter');
  await da.page.locator('.tile.out[data-seq]', { has: da.page.locator('.msg-text', { hasText: lost }) }).waitFor();
  const taken = await say(db.page, 'Bakyt takes the seq');
  expect(world.stored(chatId).some((m) => Number(m.seq) === taken && m.senderId === db.userId)).toBe(true);
  await readOn([da.page], 'Bakyt takes the seq');

  const mine = tile(da.page, lost);
  const notSent = async () => {
    await mine.getByText('Not sent').waitFor();
    await tile(da.page, 'Bakyt takes the seq').waitFor();
  };
  await notSent();
  // Kept on this computer as a send that did not go, it stays there after a reload.
  await until('the message kept on disk', async () => (await queuedOnDisk(da.page)).includes(lost));
  await da.page.reload();
  await notSent();
  await mine.getByRole('button', { name: 'Retry' }).click();
  await readOn([db.page], lost);
  await da.page.locator('.tile.out[data-seq]', { has: da.page.locator('.msg-text', { hasText: lost }) }).waitFor();
});

/** The server pushes a plaintext row to `to` at the chat's next seq, and stores nothing there; answers the seq. */
function pushUnstored(chatId: string, to: string, senderId: string, text: string): number {
  const chat = world.server.state.chats.chats.get(chatId)!;
  const seq = world.server.state.chats.lastSeq(chat) + 1;
  const message = create(MessageSchema, {
    chatId,
    seq: BigInt(seq),
    id: crypto.randomUUID(),
    senderId,
    clientMsgId: crypto.randomUUID(),
    content: new TextEncoder().encode(text),
    contentType: ContentType.TEXT,
    createdAtMs: BigInt(Date.now()),
  });
  world.server.realtime.push([to], { case: 'messageNew', value: { message } });
  return seq;
}

it('a row the server pushed and never stored holds the seq it then gives the user\'s own message: her message shows there, sent, without a reload', async () => {
  const { a, b, chatId, da, db } = await pair('Aida', 'Bakyt');
  await say(da.page, 'salam, Bakyt');
  await readOn([db.page], 'salam, Bakyt');
  const seq = pushUnstored(chatId, a, b, 'never stored');
  await lockLine(da.page, seq).waitFor();

  const words = 'stored where the lie was';
  await composer(da.page).fill(words);
  await composer(da.page).press('Enter');
  await until('her message stored at that seq', () => world.stored(chatId).some((m) => Number(m.seq) === seq && m.senderId === a));
  const mine = tile(da.page, words);
  const sentThere = da.page.locator(`.tile.out[data-seq="${seq}"]`, { has: da.page.locator('.msg-text', { hasText: words }) });
  await sentThere.or(mine.locator('.meta.failed')).first().waitFor();
  await readOn([db.page], words);
  expect(await mine.locator('.meta.failed').count()).toBe(0);
  expect(await sentThere.count()).toBe(1);
  expect(await mine.count()).toBe(1);
});

it('a row pushed under the user\'s name and never stored, then another member\'s message at its seq: nothing shows as her message not sent', async () => {
  const { a, chatId, da, db } = await pair('Aida', 'Bakyt');
  await say(da.page, 'salam, Bakyt');
  await readOn([db.page], 'salam, Bakyt');
  const seq = pushUnstored(chatId, a, a, 'words Aida never wrote');
  await lockLine(da.page, seq).waitFor();

  expect(await say(db.page, 'Bakyt takes the seq')).toBe(seq);
  await readOn([da.page], 'Bakyt takes the seq');
  // Her later message goes after it: had a send of hers failed, it would show before this one.
  await say(da.page, 'Aida after it');
  expect(await da.page.locator('.tile .meta.failed').count()).toBe(0);
  expect(await da.page.getByRole('button', { name: 'Retry' }).count()).toBe(0);
});
