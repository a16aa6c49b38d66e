// History from the phone, end to end in Chromium with the real client: two people chat end to end
// encrypted (devices in this process), then one of them logs in on a new browser by QR code and
// her phone approves it. The phone sends the history in parts: the card shows the progress, the
// early rows become readable, a part listed twice is fetched once, a part that is gone is skipped,
// one that fails is taken at the next poll, a part for another device is refused, and a request
// for earlier messages is answered. A photo she then sends leaves the page only as ciphertext.
// A part that forges a sender or covers a row the browser can decrypt changes neither, nor does
// one for a row of the browser's own epochs that fails to open.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import sharp from 'sharp';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ChatType, ContentType } from '../../session';
import { control, openLivePage, startLiveHarness, type LiveHarness, type LivePage } from '../../e2e/liveHarness';
import { forgedEarlyContent } from '../../../tests/server/lies';
import { loadTestMls, startDeviceWorld, type DeviceWorld } from './devices';

let harness: LiveHarness;
let world: DeviceWorld;
let live: LivePage | null = null;
let files: string;

beforeAll(async () => {
  harness = await startLiveHarness();
  world = await startDeviceWorld(harness.server);
  files = mkdtempSync(join(tmpdir(), 'velmor-history-'));
}, 180_000);
afterAll(async () => {
  rmSync(files, { recursive: true, force: true });
  await live?.context.close();
  await world?.stop();
  await harness?.stop();
});

const TEXTS = ['Salam!', 'Kandaysyz?', 'Jakshy, rahmat', 'Erten jolugabyzby?', 'Ooba, saat birde', 'Kaysy jerde?', 'Kafede', 'Makul, koshtoshtuk'];

/** The rows the new browser's encryption device has stored for the chat: state, and the stored message's bytes as text. */
function openedRecords(page: Page, chatId: string): Promise<Record<number, { s: string; text: string }>> {
  return page.evaluate(async (chat) => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open('velmor-e2e');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    try {
      if (!db.objectStoreNames.contains('opened')) return {};
      const store = db.transaction('opened').objectStore('opened');
      const [keys, values] = await Promise.all(
        [store.getAllKeys(), store.getAll()].map((request) => new Promise<unknown[]>((resolve) => (request.onsuccess = () => resolve(request.result)))),
      );
      const records: Record<number, { s: string; text: string }> = {};
      keys.forEach((key, i) => {
        const [id, seq] = String(key).split('/');
        const record = values[i] as { s: string; m?: Uint8Array };
        if (id === chat) records[Number(seq)] = { s: record.s, text: record.m ? new TextDecoder().decode(record.m) : '' };
      });
      return records;
    } finally {
      db.close();
    }
  }, chatId);
}

/** The rows the new browser's encryption device has stored for the chat, by their state. */
async function openedStates(page: Page, chatId: string): Promise<Record<number, string>> {
  return Object.fromEntries(Object.entries(await openedRecords(page, chatId)).map(([seq, record]) => [seq, record.s]));
}

/** Whether the new browser stored the row as opened with `text` in it (its own or the phone's copy). */
async function storedWith(page: Page, chatId: string, seq: number, text: string): Promise<boolean> {
  const record = (await openedRecords(page, chatId))[seq];
  return record?.s === 'ok' && record.text.includes(text);
}

/** A new browser of the user, logged in by QR code that the phone approves; the phone's link to it. */
async function qrLogin(userId: string) {
  const opened = await openLivePage(harness);
  await opened.page.goto('/login');
  const qr = opened.page.locator('.qr-tile[data-qr^="velmor://login"]');
  await qr.waitFor();
  const qrValue = (await qr.getAttribute('data-qr'))!;
  const qrId = new URLSearchParams(qrValue.split('?')[1]).get('id')!;
  await control(harness, 'POST', `/test/qr/${qrId}/approved`, { user_id: userId, qr_value: qrValue });
  await opened.page.locator('[data-page="messenger"]').waitFor();
  const link = [...harness.server.state.phone.links.values()].find((l) => l.userId === userId);
  expect(link).toBeDefined();
  const deviceId = link!.deviceId;
  const part = (body: Record<string, unknown>) =>
    control(harness, 'POST', '/test/phone/parts', { device_id: deviceId, ...body }) as Promise<{ index: number; attachment_id: string }>;
  return { live: opened, deviceId, part };
}

async function until(check: () => Promise<boolean>, what: string, timeoutMs = 20_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

it('a QR login takes the chat history from the phone', async () => {
  const aida = world.addUser('Aida');
  const bakyt = world.addUser('Bakyt');
  const chatId = world.addChat([aida, bakyt]);
  const [da, db] = await Promise.all([world.device(aida), world.device(bakyt)]);
  const seqs: number[] = [];
  for (const [i, text] of TEXTS.entries()) seqs.push((await world.send(i % 2 ? da : db, chatId, text)).seq);
  const message = (i: number) => ({ seq: seqs[i], sender_id: i % 2 ? aida : bakyt, text: TEXTS[i] });

  // Aida's new browser shows the QR code; her phone scans it and approves.
  const login = await qrLogin(aida);
  live = login.live;
  const { deviceId, part } = login;
  const page = live.page;
  const mediaGets: string[] = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/v1/media/')) mediaGets.push(path.slice('/v1/media/'.length));
  });
  const chatOf = (...indexes: number[]) => [{ chat_id: chatId, messages: indexes.map(message) }];
  const held = async () => (await control(harness, 'GET', `/test/phone/${deviceId}`)) as { parts: Array<{ index: number; deleted: boolean }> };
  const listed = async () => (await held()).parts.filter((p) => !p.deleted).map((p) => p.index);

  const card = page.locator('.hist-card');
  await card.filter({ hasText: 'Waiting for chats from your phone…' }).waitFor();
  // The new device joins the chat's group; everything said before is "early" to it.
  await until(async () => Object.values(await openedStates(page, chatId)).filter((s) => s === 'early').length === TEXTS.length, 'the early rows');
  // Requests for the early rows wait unanswered for now.
  await control(harness, 'POST', '/test/phone/mode', { mode: 'silent' });

  // Three bulk parts and a background part, with the progress on the card.
  await part({ stage: 'bootstrap', total: 4, done: 1, chats: chatOf(0) });
  await part({ stage: 'bootstrap', total: 4, done: 2, chats: chatOf(1) });
  await card.filter({ hasText: 'Moving chats from your phone 50%' }).waitFor();
  await part({ stage: 'bootstrap', total: 4, done: 3, chats: chatOf(2) });
  await part({ stage: 'background', total: 4, done: 4, last: true, chats: chatOf(3) });
  await card.filter({ hasText: 'Chats from your phone are here' }).waitFor();
  await card.waitFor({ state: 'detached', timeout: 10_000 });

  // Parts that arrive later: one listed twice, one gone (404), one failing once (500), one sealed
  // for another device.
  const twice = await part({ stage: 'on_demand', chats: chatOf(4) });
  await until(async () => (await openedStates(page, chatId))[seqs[4]] === 'ok', 'the first later part');
  await control(harness, 'POST', '/test/phone/relist', { device_id: deviceId, index: twice.index });
  await until(async () => !(await listed()).includes(twice.index), 'the part listed twice deleted again');
  const goneFirst = await part({ stage: 'on_demand', chats: chatOf(5), notify: false });
  const flaky = await part({ stage: 'on_demand', chats: chatOf(6), notify: false });
  const foreign = await part({ stage: 'on_demand', chats: chatOf(7), seal_for: 'other', notify: false });
  const downloadOf = async (attachmentId: string) => new URL(harness.server.state.media.attachment(attachmentId)!.url).pathname;
  await control(harness, 'POST', '/test/rest-override', { method: 'GET', path: await downloadOf(goneFirst.attachment_id), status: 404, body: { error: 'not_found' } });
  await control(harness, 'POST', '/test/rest-override', { method: 'GET', path: await downloadOf(flaky.attachment_id), status: 500, body: { error: 'internal' } });
  await control(harness, 'POST', '/test/phone/ready', { device_id: deviceId });

  // The first poll skips the gone part for good and stops at the failing one.
  await until(async () => !(await listed()).includes(goneFirst.index), 'the gone part deleted');
  expect(await listed()).toContain(flaky.index);
  await control(harness, 'POST', '/test/phone/ready', { device_id: deviceId });
  await until(async () => (await listed()).length === 0, 'every part handled');

  const states = await openedStates(page, chatId);
  expect(seqs.map((seq) => states[seq])).toEqual(['ok', 'ok', 'ok', 'ok', 'ok', 'early', 'ok', 'early']);
  expect(mediaGets.filter((id) => id === twice.attachment_id)).toHaveLength(1);
  expect(mediaGets.filter((id) => id === goneFirst.attachment_id)).toHaveLength(1);

  // Aida opens the chat: the history is readable, the two rows still early are asked of the phone.
  await page.locator(`[data-chat-id="${chatId}"]`).click();
  const row = (i: number) => page.locator(`.tile[data-seq="${seqs[i]}"]`);
  await row(0).locator('.msg-text', { hasText: TEXTS[0] }).waitFor();
  await row(7).locator('.msg-locked').waitFor();
  expect(await row(3).locator('.msg-text').textContent()).toBe(TEXTS[3]);
  expect(await row(5).locator('.msg-locked').textContent()).toContain('Sent before you linked this browser');
  await page.getByText('Loading messages from your phone…').waitFor();

  const phone = (await held()) as unknown as { requests: Array<{ id: string; kind: string; beforeSeq: number }> };
  const ask = phone.requests.at(-1)!;
  expect([ask.kind, ask.beforeSeq]).toEqual(['chat', seqs[7] + 1]);
  await control(harness, 'POST', '/test/phone/answer', { request_id: ask.id });
  await row(7).locator('.msg-text', { hasText: TEXTS[7] }).waitFor();
  expect(await row(5).locator('.msg-text').textContent()).toBe(TEXTS[5]);
  await page.getByText('Loading messages from your phone…').waitFor({ state: 'detached' });

  // A photo sent in the encrypted chat leaves the page only as ciphertext, with an encrypted
  // thumbnail; Bakyt's device opens both with the keys inside the message.
  const photo = join(files, 'lake.jpg');
  await sharp({ create: { width: 1200, height: 800, channels: 3, background: '#3a7' } }).jpeg().toFile(photo);
  await page.getByRole('button', { name: 'Attach' }).click();
  await page.locator('.attach-menu input[type=file]').nth(0).setInputFiles([photo]);
  await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
  const shownImage = page.locator('.media-tile img[src^="blob:"]');
  await shownImage.waitFor({ timeout: 20_000 });
  await until(async () => [...db.shown.values()].some((m) => m.attachments.length > 0), 'the photo on Bakyt\'s device');
  const [sealed] = [...db.shown.values()].find((m) => m.attachments.length > 0)!.attachments;
  const stored = harness.server.state.media.attachment(sealed.id)!;
  expect([stored.encrypted, stored.mime, stored.name]).toEqual([true, 'application/octet-stream', '']);
  const bytesAt = async (url: string) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  const mls = await loadTestMls();
  const original = new Uint8Array(readFileSync(photo));
  const file = await bytesAt(stored.url);
  expect(Buffer.from(file).includes(Buffer.from(original.subarray(0, 64)))).toBe(false);
  expect(Buffer.compare(Buffer.from(mls.decryptMedia(file, sealed.key)), Buffer.from(original))).toBe(0);
  const thumbnail = mls.decryptMedia(await bytesAt(stored.thumbUrl), sealed.thumbKey);
  expect([thumbnail[0], thumbnail[1]]).toEqual([0xff, 0xd8]);
  expect(live.problems).toEqual([]);
}, 180_000);

/**
 * A group of Asel, Bolot and Cholpon with more rows than a new browser loads: the oldest stay on
 * the server until Asel scrolls up.
 */
async function groupOfSixty(textPrefix: string) {
  const [asel, bolot, cholpon] = ['Asel', 'Bolot', 'Cholpon'].map((name) => world.addUser(name));
  const chatId = world.addChat([asel, bolot, cholpon], ChatType.GROUP);
  const [, db, dc] = await Promise.all([world.device(asel), world.device(bolot), world.device(cholpon)]);
  const rows: Array<{ seq: number; senderId: string; text: string }> = [];
  for (let i = 0; i < 60; i++) {
    const text = `${textPrefix} ${i}`;
    rows.push({ seq: (await world.send(i % 2 ? dc : db, chatId, text)).seq, senderId: i % 2 ? cholpon : bolot, text });
  }
  return { asel, bolot, cholpon, chatId, db, rows };
}

/**
 * Scrolls the open chat up until the row's tile is there (or ten seconds passed). The view moves
 * by a pixel between tries, so that each one is a scroll that asks for older messages.
 */
async function scrollUpTo(page: Page, seq: number): Promise<void> {
  await page.evaluate(async (oldest) => {
    const feed = document.querySelector<HTMLElement>('.feed')!;
    for (let i = 0; i < 100 && !feed.querySelector(`.tile[data-seq="${oldest}"]`); i++) {
      feed.scrollTop = i % 2;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }, seq);
}

it('a part that forges a sender or covers a row the browser can decrypt changes neither', async () => {
  const { asel, bolot, cholpon, chatId, db, rows } = await groupOfSixty('Group message');
  const login = await qrLogin(asel);
  const { live: mine, deviceId, part } = login;
  try {
    const group = world.server.state.mls.groups.get(chatId)!;
    await until(async () => group.members.has(deviceId), 'the new browser in the group');
    await until(async () => (await openedStates(mine.page, chatId))[rows[59].seq] === 'early', 'the loaded rows early');

    // Asel closes the tab. Bolot writes meanwhile, to a group her new browser is a member of; her
    // phone then sends a part that puts invented words of Cholpon on Bolot's first row next to
    // Cholpon's real one, and one with its own version of Bolot's new message.
    await mine.page.close();
    const fresh = await world.send(db, chatId, 'Bolot, after Asel joined');
    await part({
      stage: 'bootstrap',
      chats: [
        {
          chat_id: chatId,
          messages: [
            { seq: rows[0].seq, sender_id: cholpon, text: 'Invented words of Cholpon' },
            { seq: rows[1].seq, sender_id: cholpon, text: `${rows[1].text} (from the phone)` },
          ],
        },
      ],
    });
    await part({ stage: 'on_demand', chats: [{ chat_id: chatId, messages: [{ seq: fresh.seq, sender_id: bolot, text: 'The phone\'s version' }] }] });

    // She opens Velmor again. The history arrives before the rows do (the server is slow to sync).
    await control(harness, 'POST', '/test/reply-rule', { case: 'sync', action: 'delay', ms: 6_000, times: 20 });
    const page = await mine.context.newPage();
    await page.goto('/');
    await until(() => storedWith(page, chatId, fresh.seq, 'The phone\'s version'), 'the phone\'s version stored first');
    await control(harness, 'POST', '/test/clear-controls');

    // The row she can decrypt shows what Bolot wrote, not the phone's version.
    await page.locator(`[data-chat-id="${chatId}"]`).click();
    const tile = (seq: number) => page.locator(`.tile[data-seq="${seq}"]`);
    await tile(fresh.seq).locator('.msg-text', { hasText: 'Bolot, after Asel joined' }).waitFor({ timeout: 60_000 });
    // Scrolling up to the oldest rows: Cholpon's real row reads the phone's copy, Bolot's row keeps
    // its placeholder, and the invented words show nowhere.
    await scrollUpTo(page, rows[0].seq);
    await tile(rows[1].seq).locator('.msg-text', { hasText: '(from the phone)' }).waitFor();
    await tile(rows[0].seq).locator('.msg-locked').waitFor();
    expect(await page.getByText('Invented words of Cholpon').count()).toBe(0);
    expect(await tile(fresh.seq).locator('.msg-text').textContent()).toBe('Bolot, after Asel joined');
  } finally {
    await mine.context.close();
  }
}, 240_000);

it('earlier history shows what the phone sent from before the server\'s history, never a message still waiting for its row', async () => {
  const { asel, cholpon, chatId, rows } = await groupOfSixty('Older message');
  const { live: mine, deviceId, part } = await qrLogin(asel);
  try {
    const page = mine.page;
    const group = world.server.state.mls.groups.get(chatId)!;
    await until(async () => group.members.has(deviceId), 'the new browser in the group');
    await until(async () => (await openedStates(page, chatId))[rows[59].seq] === 'early', 'the loaded rows early');

    // The phone sends the three oldest messages, and a part forges words of Cholpon for Bolot's
    // row 10, which is not loaded yet: all of them wait for their rows.
    await part({
      stage: 'bootstrap',
      chats: [
        {
          chat_id: chatId,
          messages: [0, 1, 2].map((i) => ({ seq: rows[i].seq, sender_id: rows[i].senderId, text: `${rows[i].text} (from the phone)` })),
        },
      ],
    });
    await part({ stage: 'on_demand', chats: [{ chat_id: chatId, messages: [{ seq: rows[10].seq, sender_id: cholpon, text: 'Invented words of Cholpon' }] }] });
    await until(() => storedWith(page, chatId, rows[10].seq, 'Invented words of Cholpon'), 'the forged message stored');
    expect(await storedWith(page, chatId, rows[0].seq, '(from the phone)')).toBe(true);

    // Now the server serves nothing up to row 2 for this browser, and answers the older page with
    // nothing at all.
    await control(harness, 'POST', '/test/history-start', { chat_id: chatId, user_id: asel, seq: rows[2].seq });
    await control(harness, 'POST', '/test/rest-override', { method: 'GET', path: `/v1/chats/${chatId}/messages`, status: 200, body: { messages: [] }, times: 20 });
    await page.waitForFunction(
      ([id, start]) => (window as unknown as { __velmorE2e: { historyStart(chatId: string): number } }).__velmorE2e.historyStart(id) === start,
      [chatId, rows[2].seq] as const,
    );
    await page.locator(`[data-chat-id="${chatId}"]`).click();
    const tile = (seq: number) => page.locator(`.tile[data-seq="${seq}"]`);
    await tile(rows[59].seq).waitFor();
    await scrollUpTo(page, rows[0].seq);
    await tile(rows[0].seq).locator('.msg-text', { hasText: '(from the phone)' }).waitFor();
    expect(await page.getByText('Invented words of Cholpon').count()).toBe(0);
    await control(harness, 'POST', '/test/clear-controls');
  } finally {
    await mine.context.close();
  }
}, 240_000);

/** Aida and Bakyt in a direct chat; Aida's QR-linked browser joined after Bakyt's first message and read his second. */
async function linkedAfterJoin() {
  const aida = world.addUser('Aida');
  const bakyt = world.addUser('Bakyt');
  const chatId = world.addChat([aida, bakyt]);
  const [, db] = await Promise.all([world.device(aida), world.device(bakyt)]);
  const before = await world.send(db, chatId, 'Bakyt, before the new browser');
  const login = await qrLogin(aida);
  const page = login.live.page;
  const group = world.server.state.mls.groups.get(chatId)!;
  await until(async () => group.members.has(login.deviceId), 'the new browser in the group');
  await until(async () => (await openedStates(page, chatId))[before.seq] === 'early', 'the early row');
  await control(harness, 'POST', '/test/phone/mode', { mode: 'silent' });
  const after = await world.send(db, chatId, 'Bakyt, after it joined');
  await until(async () => (await openedStates(page, chatId))[after.seq] === 'ok', 'the new message opened');
  return { aida, bakyt, chatId, db, before, after, ...login };
}


it.each([
  ['bytes that open as nothing', () => Buffer.from('no group message at all').toString('base64'), true],
  ['a header naming the chat\'s group at epoch 0, before the join', (chatId: string) => Buffer.from(forgedEarlyContent(chatId)).toString('base64'), false],
] as const)('a part fills a row sent before the QR-linked browser joined, never a row the server stores after it: %s', async (_what, content, opensAsNothing) => {
  const { bakyt, chatId, before, after, live: mine, part } = await linkedAfterJoin();
  try {
    const page = mine.page;
    // The server stores a row of its own "from" Bakyt, and a part that gives that row words of its own.
    const forged = (await control(harness, 'POST', '/test/messages', {
      chat_id: chatId,
      sender_id: bakyt,
      content_base64: content(chatId),
      content_type: ContentType.MLS,
    })) as { seq: string };
    const forgedSeq = Number(forged.seq);
    if (opensAsNothing) await until(async () => (await openedStates(page, chatId))[forgedSeq] === 'failed', 'the server\'s row undecryptable');
    await part({
      stage: 'on_demand',
      chats: [
        {
          chat_id: chatId,
          messages: [
            { seq: before.seq, sender_id: bakyt, text: 'Bakyt, before (from the phone)' },
            { seq: forgedSeq, sender_id: bakyt, text: 'Words the server gives Bakyt' },
          ],
        },
      ],
    });
    await until(() => storedWith(page, chatId, before.seq, '(from the phone)'), 'the early row filled');

    const tile = (seq: number) => page.locator(`.tile[data-seq="${seq}"]`);
    const shownAsWritten = async () => {
      await page.locator(`button[data-chat-id="${chatId}"]`).click();
      await tile(before.seq).locator('.msg-text', { hasText: '(from the phone)' }).waitFor();
      await tile(after.seq).locator('.msg-text', { hasText: 'Bakyt, after it joined' }).waitFor();
      await tile(forgedSeq).locator('.msg-locked', { hasText: 'Couldn\'t decrypt this message' }).waitFor();
      expect(await page.getByText('Words the server gives Bakyt').count()).toBe(0);
      if (opensAsNothing) expect((await openedStates(page, chatId))[forgedSeq]).toBe('failed');
    };
    await shownAsWritten();
    await page.reload();
    await page.locator('[data-page="messenger"]').waitFor();
    await shownAsWritten();
  } finally {
    await mine.context.close();
  }
}, 240_000);


it('a history start the server raises past the browser\'s join neither makes a row early nor lets the phone speak for it', async () => {
  const { aida, bakyt, chatId, db, after, live: mine, part } = await linkedAfterJoin();
  try {
    // Aida closes the tab; Bakyt writes. The server then starts her history at his new message and
    // puts a part with other words at its seq.
    await mine.page.close();
    const away = await world.send(db, chatId, 'Bakyt, while Aida was away');
    await control(harness, 'POST', '/test/history-start', { chat_id: chatId, user_id: aida, seq: away.seq });
    await part({ stage: 'on_demand', chats: [{ chat_id: chatId, messages: [{ seq: away.seq, sender_id: bakyt, text: 'Words the server gives Bakyt' }] }] });

    const page = await mine.context.newPage();
    await page.goto('/');
    const tile = (seq: number) => page.locator(`.tile[data-seq="${seq}"]`);
    const shownAsWritten = async () => {
      await page.locator(`button[data-chat-id="${chatId}"]`).click();
      await scrollUpTo(page, after.seq);
      // What the browser read itself stays; the phone's words for the raised start show nowhere.
      await tile(after.seq).locator('.msg-text', { hasText: 'Bakyt, after it joined' }).waitFor();
      expect(await page.getByText('Words the server gives Bakyt').count()).toBe(0);
      expect(await tile(away.seq).locator('.msg-locked', { hasText: 'Sent before you linked this browser' }).count()).toBe(0);
    };
    await until(async () => (await page.locator(`button[data-chat-id="${chatId}"]`).count()) > 0, 'the chat listed');
    await until(() => storedWith(page, chatId, away.seq, 'Words the server gives Bakyt'), 'the part taken');
    await shownAsWritten();
    await page.reload();
    await page.locator('[data-page="messenger"]').waitFor();
    await shownAsWritten();
  } finally {
    await mine.context.close();
  }
}, 240_000);
