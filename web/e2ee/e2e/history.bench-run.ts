// Phone-history benchmark (prints figures; asserts nothing about speed): in Debian's Chromium with
// the built probe page, a history part of 10,000 and one of 60,000 messages as the fake phone
// seals them, from the phone's notice until the page has handled the part (fetched, opened,
// screened, stored, deleted on the server), the manager's import alone, and how long the page's
// thread was held by long tasks meanwhile.
import { expect, it } from 'vitest';
import { HistoryStage } from '../../session';
import { startPages } from './probePages';

const SIZES = [10_000, 60_000];

it('measures', async () => {
  const pages = await startPages();
  try {
    const server = pages.server;
    const a = pages.addUser('Aida');
    const b = pages.addUser('Bakyt');
    const chatId = pages.addChat([a, b]);
    // The chat's rows on the server, so that every imported seq is one it handed out (the newest,
    // which the page loads, are not imported).
    const total = SIZES.reduce((sum, n) => sum + n, 0);
    for (let i = 0; i < total + 100; i++) {
      server.state.chats.addMessage({ chatId, senderId: i % 2 ? a : b, content: new TextEncoder().encode(`row ${i}`) });
    }
    const pa = await pages.device(a);
    const key = await pa.page.evaluate(() => window.probe.linkPhone());
    expect(server.state.phone.link(a, pa.deviceId, `velmor://login?id=bench&k=${key}`)).toBe(true);

    const figures: string[] = [];
    let seq = 1;
    for (const size of SIZES) {
      const messages = Array.from({ length: size }, (_, i) =>
        server.state.phone.messageOf(chatId, { seq: seq + i, sender_id: (seq + i) % 2 ? b : a, text: `history message ${seq + i}` }),
      );
      seq += size;
      // Sealed and uploaded first: the clock runs from the phone's word that the part is there.
      const listed = await server.state.phone.sendPart(pa.deviceId, server.url, { stage: HistoryStage.BOOTSTRAP, chats: [{ chatId, messages }] }, { notify: false });
      await pa.page.evaluate(() => window.probe.resetLongTasks());
      const start = performance.now();
      server.state.phone.notify(pa.deviceId);
      const handled = () => server.state.phone.partsOf(pa.deviceId).some((p) => p.index === listed.index && p.deleted);
      while (!handled()) await new Promise((resolve) => setTimeout(resolve, 20));
      const wall = performance.now() - start;
      const imported = (await pa.page.evaluate(() => window.probe.imports())).at(-1)!;
      expect(imported.messages).toBe(size);
      const tasks = await pa.page.evaluate(() => window.probe.longTasks());
      const held = tasks.reduce((sum, t) => sum + t, 0);
      figures.push(
        `a part of ${size.toLocaleString('en')} messages: ${wall.toFixed(0)} ms from the phone's notice until the page handled it, ` +
          `the manager's import (with its IndexedDB transaction) ${imported.ms.toFixed(0)} ms of it; ` +
          `the page's thread held by tasks of 50 ms or more for ${held.toFixed(0)} ms, the longest ${Math.max(0, ...tasks).toFixed(0)} ms`,
      );
    }
    console.log(`\nPhone history benchmark (Chromium ${pages.browser.version()})\n${figures.map((f) => `  ${f}`).join('\n')}\n`);
  } finally {
    await pages.stop();
  }
}, 600_000);
