// Encryption benchmark (prints figures; asserts nothing about speed): in Debian's Chromium with the
// built probe page, the WebAssembly module as built and the browser's IndexedDB.
//   1. opening 1,000 encrypted messages that arrive on one sync, until the timeline shows them;
//   2. sealing one message (module call and IndexedDB transaction);
//   3. the first encrypted send into a new group of 2 and of 50 devices.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ChatType, ContentType, MessageNewSchema } from '../../session';
import { create } from '@bufbuild/protobuf';
import { instantiateMls } from '../../../mls/js/velmor_mls.js';
import { startDeviceWorld, wasmPath, type DeviceWorld } from './devices';
import { pageUntil, send, startPages, type PageWorld } from './probePages';

let pages: PageWorld;
let devices: DeviceWorld;
beforeAll(async () => {
  pages = await startPages();
  devices = await startDeviceWorld(pages.server);
}, 300_000);
afterAll(async () => {
  await devices?.stop();
  await pages?.stop();
});

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const percentile = (list: number[], p: number) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * p))];
const ms = (value: number) => `${value.toFixed(1)} ms`;
const figures: string[] = [];

/** A new chat reaches the page the way a server would announce it. */
async function announce(page: import('playwright-core').Page, userId: string, chatId: string) {
  pages.server.realtime.push([userId], { case: 'chatMembership', value: { chatId, member: true } });
  await pageUntil(page, (id) => window.probe.chats().includes(id), chatId, 30_000);
}

it('measures', async () => {
  const server = pages.server;
  const a = pages.addUser('Aida');
  const b = pages.addUser('Bakyt');
  const pa = await pages.device(a);
  const pb = await pages.device(b);

  // 1. 1,000 messages on one sync.
  const c = devices.addUser('Cholpon');
  const chatId = server.state.chats.addChat({ members: [c, b] }).id;
  const dc = await devices.device(c);
  const first = await devices.send(dc, chatId, 'hello');
  await pageUntil(pb.page, ([id, seq]) => window.probe.items(id).some((i) => i.seq === seq && i.text === 'hello'), [chatId, first.seq] as const, 30_000);
  const count = 1_000;
  const sealStart = performance.now();
  for (let i = 0; i < count; i++) {
    const sealed = await dc.manager.seal(
      create(MessageNewSchema, {
        chatId,
        clientMsgId: crypto.randomUUID(),
        content: new TextEncoder().encode(`message ${i}: ${'lorem ipsum '.repeat(6)}`),
        contentType: ContentType.TEXT,
      }),
    );
    server.state.chats.addMessage({ chatId, senderId: c, clientMsgId: sealed.clientMsgId, content: sealed.content, contentType: ContentType.MLS });
  }
  const nodeSealMs = (performance.now() - sealStart) / count;
  await pb.page.evaluate((id) => window.probe.watch(id), chatId);
  const wall = performance.now();
  server.realtime.push([b], { case: 'syncRequired', value: { reason: 'benchmark' } });
  await pageUntil(pb.page, (n) => window.probe.timing().opened >= n, count, 120_000);
  const wallMs = performance.now() - wall;
  const timing = await pb.page.evaluate(() => window.probe.timing());
  const shown = await pb.page.evaluate((id) => window.probe.items(id).filter((i) => i.text.startsWith('message ')).length, chatId);
  expect(shown).toBe(count);
  figures.push(
    `1,000 encrypted messages on one sync: ${ms(timing.lastOpenedAt - timing.receivedAt)} from the first rows reaching the manager to the last opened row in the timeline (the sync's 20 rounds of 50 rows took ${ms(timing.lastReceivedAt - timing.receivedAt)} of it); ${ms(wallMs)} from the server's sync push (aim < 1 s)`,
  );

  // 2. One seal.
  const direct = server.state.chats.addChat({ members: [a, b] }).id;
  await announce(pa.page, a, direct);
  await send(pa.page, direct, 'make the group');
  expect(server.state.mls.groups.get(direct)?.members.size).toBe(2);
  const times = await pa.page.evaluate((id) => window.probe.sealTimes(id, 300), direct);
  const steady = times.slice(20);
  figures.push(`seal + store of one message: median ${ms(median(steady))}, p95 ${ms(percentile(steady, 0.95))}, mean ${ms(steady.reduce((s, t) => s + t, 0) / steady.length)} over ${steady.length} (aim < 5 ms)`);

  // 3. First encrypted send into a new group of 2 and of 50 devices.
  const firstSends2: number[] = [];
  for (let i = 0; i < 5; i++) {
    const chat = server.state.chats.addChat({ members: [a, b] }).id;
    await announce(pa.page, a, chat);
    firstSends2.push(await pa.page.evaluate((id) => window.probe.timeSend(id, 'first'), chat));
    expect(server.state.mls.groups.get(chat)?.members.size).toBe(2);
  }
  const mls = await instantiateMls(readFileSync(wasmPath));
  const others = Array.from({ length: 49 }, (_, i) => {
    const userId = server.state.addUser({ name: `Member ${i}` }).id;
    const deviceId = crypto.randomUUID();
    const device = new mls.WebDevice(new TextEncoder().encode(`${userId}/${deviceId}`), undefined, [], []);
    server.state.mls.registerDevice(userId, deviceId, device.publicKey());
    server.state.mls.addKeyPackages(deviceId, device.keyPackages(3));
    return userId;
  });
  const firstSends50: number[] = [];
  for (let i = 0; i < 3; i++) {
    const chat = server.state.chats.addChat({ members: [a, ...others], type: ChatType.GROUP }).id;
    await announce(pa.page, a, chat);
    firstSends50.push(await pa.page.evaluate((id) => window.probe.timeSend(id, 'first'), chat));
    expect(server.state.mls.groups.get(chat)?.members.size).toBe(50);
  }
  figures.push(`first encrypted send into a new group of 2 devices: median ${ms(median(firstSends2))} (of ${firstSends2.map((t) => t.toFixed(0)).join(', ')})`);
  figures.push(`first encrypted send into a new group of 50 devices: median ${ms(median(firstSends50))} (of ${firstSends50.map((t) => t.toFixed(0)).join(', ')})`);
  figures.push(`(for comparison, sealing in Node with fake-indexeddb: ${ms(nodeSealMs)} per message)`);
  console.log(`\nE2EE benchmark (Chromium ${pages.browser.version()})\n${figures.map((f) => `  ${f}`).join('\n')}\n`);
}, 600_000);
