// Benchmark of the conversation view (prints figures, checks nothing):
//   cd web && npm run bench:conversation
// A chat of 5,000 messages: opening it (first tiles painted), loading the next older page, and the
// frame times while scrolling through 1,000 loaded messages.
import { it } from 'vitest';
import type { Page } from 'playwright-core';
import { openLivePage, startLiveHarness } from './liveHarness';

// The client is built as shipped: Vitest's NODE_ENV ("test") would give React's development build.
process.env.NODE_ENV = 'production';

const MESSAGES = 5_000;
const DIRECT = 1;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value: number) => `${value.toFixed(1)} ms`;

/** Opens the chat through its row and answers the time until the first tiles were painted. */
async function openChat(page: Page, chatId: string): Promise<number> {
  return page.evaluate(async (id) => {
    const row = document.querySelector<HTMLElement>(`.chat-list .row[data-chat-id="${id}"]`)!;
    const start = performance.now();
    row.click();
    await new Promise<void>((resolve) => {
      const check = () => (document.querySelector(`[data-chat-view="${id}"] .tile`) ? resolve() : requestAnimationFrame(check));
      check();
    });
    // The frame that shows them.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - start;
  }, chatId);
}

it('conversation benchmark', async () => {
  const harness = await startLiveHarness();
  try {
    const { state } = harness.server;
    const me = state.addUser({ name: 'Reader' });
    const other = state.addUser({ name: 'Writer' });
    const chat = state.chats.addChat({ id: 'c-big', type: DIRECT, members: [me.id, other.id] });
    state.chats.addChat({ id: 'c-small', type: DIRECT, title: 'small', members: [me.id, state.addUser({ name: 'Else' }).id] });
    const encoder = new TextEncoder();
    const start = Date.now() - MESSAGES * 60_000;
    for (let i = 1; i <= MESSAGES; i++) {
      const text = i % 5 === 0 ? `A longer message number ${i}, long enough to wrap onto a second line in the bubble, with a link https://example.org/${i}.` : `message ${i}`;
      const { message } = state.chats.addMessage({
        chatId: chat.id,
        senderId: (i >> 2) % 2 === 0 ? me.id : other.id,
        content: encoder.encode(text),
        replyToSeq: i % 17 === 0 ? BigInt(i - 3) : 0n,
      });
      message.createdAtMs = BigInt(start + i * 60_000);
    }
    state.chats.addMessage({ chatId: 'c-small', senderId: me.id, content: encoder.encode('hi') });
    chat.readBy.set(me.id, MESSAGES);

    const login = state.issueSession(me.id);
    const live = await openLivePage(harness, { desktop: true, context: { viewport: { width: 1280, height: 800 } } });
    const page = live.page;
    await page.addInitScript(
      (session) => localStorage.setItem('velmor.session', session),
      JSON.stringify({ userId: me.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3_600_000 }),
    );
    await page.goto('/');
    await page.locator('.chat-list .row[data-chat-id="c-big"]').waitFor();
    await page.waitForTimeout(500);

    const opens: number[] = [];
    for (let round = 0; round < 5; round++) {
      opens.push(await openChat(page, 'c-big'));
      await openChat(page, 'c-small');
    }
    console.log(`open a 5,000-message chat (its last 40 loaded), first tiles painted: first ${ms(opens[0])}, median ${ms(median(opens))} of ${opens.length}`);

    // The next older page: from reaching the top to its tiles painted.
    await openChat(page, 'c-big');
    const older = await page.evaluate(async () => {
      const feed = document.querySelector<HTMLElement>('.feed')!;
      const before = feed.querySelectorAll('.tile').length;
      const begin = performance.now();
      feed.scrollTop = 0;
      await new Promise<void>((resolve) => {
        const check = () => (feed.querySelectorAll('.tile').length > before ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { time: performance.now() - begin, added: feed.querySelectorAll('.tile').length - before };
    });
    console.log(`load the next older page (${older.added} messages) until painted: ${ms(older.time)}`);

    // Load 1,000 messages by paging up.
    await page.evaluate(async (lowest) => {
      const feed = document.querySelector<HTMLElement>('.feed')!;
      while (Number(feed.querySelector('.tile[data-seq]')?.getAttribute('data-seq')) > lowest) {
        feed.scrollTop = 0;
        await new Promise((resolve) => setTimeout(resolve, 60));
      }
    }, MESSAGES - 1_000);
    const loaded = await page.locator('.tile[data-seq]').count();

    const frames = await page.evaluate(async () => {
      const feed = document.querySelector<HTMLElement>('.feed')!;
      feed.scrollTop = 0;
      await new Promise((resolve) => setTimeout(resolve, 300));
      const deltas: number[] = [];
      const step = 40; // px per frame: 2,400 px per second at 60 frames
      return new Promise<{ deltas: number[]; distance: number }>((resolve) => {
        let last = performance.now();
        const begin = feed.scrollTop;
        const tick = (now: number) => {
          deltas.push(now - last);
          last = now;
          // The height settles as laid-out messages replace their assumed height.
          const target = feed.scrollHeight - feed.clientHeight;
          feed.scrollTop = Math.min(target, feed.scrollTop + step);
          if (feed.scrollTop >= target - 1 || deltas.length > 5_000) resolve({ deltas: deltas.slice(1), distance: feed.scrollTop - begin });
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame((now) => {
          last = now;
          requestAnimationFrame(tick);
        });
      });
    });
    const sorted = [...frames.deltas].sort((a, b) => a - b);
    console.log(
      `scroll through ${loaded} messages (${Math.round(frames.distance)} px, ${frames.deltas.length} frames): ` +
        `median frame ${ms(median(sorted))}, 95th percentile ${ms(sorted[Math.floor(sorted.length * 0.95)])}, worst ${ms(sorted[sorted.length - 1])}`,
    );
    if (live.problems.length > 0) console.log('page problems:', live.problems);
    await live.context.close();
  } finally {
    await harness.stop();
  }
});
