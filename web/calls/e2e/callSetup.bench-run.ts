// Call set-up benchmark, printed: from the caller's press on "call" to both sides connected with
// media flowing, for an encrypted one-to-one call on loopback (fake server, real LiveKit server,
// Debian's Chromium with fake devices). The callee answers as soon as the call rings.
//   cd web && npm run bench:calls
import { expect, it } from 'vitest';
import { callState, control, goLab, mediaStats, openLabUser, startCallsHarness, until } from './labHarness';

const RUNS = Number(process.env.VELMOR_BENCH_RUNS ?? 7);

it('call set-up time', async () => {
  const h = await startCallsHarness();
  try {
    const times: Array<{ ringing: number; connected: number; media: number }> = [];
    for (let run = 0; run < RUNS; run++) {
      const chatId = `bench-${run}`;
      const a = await openLabUser(h, 'Aida', { encrypted: [chatId] });
      const b = await openLabUser(h, 'Bakyt', { encrypted: [chatId] });
      await control(h, 'POST', '/test/chats', { id: chatId, type: 1, members: [a.id, b.id] });
      await Promise.all([goLab(h, a), goLab(h, b)]);
      const accept = b.page.getByRole('button', { name: 'Accept' });
      const start = performance.now();
      await a.page.locator(`[data-lab-chat="${chatId}"] [data-call-button="voice"]`).click();
      await accept.click();
      const ringing = performance.now() - start;
      await until('both active', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active', 30_000);
      const connected = performance.now() - start;
      await until('media both ways', async () => (await mediaStats(a)).audioEnergy > 0 && (await mediaStats(b)).audioEnergy > 0, 30_000);
      times.push({ ringing, connected, media: performance.now() - start });
      await Promise.all([a.context.close(), b.context.close()]);
    }
    const median = (key: keyof (typeof times)[number]) => {
      const sorted = times.map((t) => t[key]).sort((x, y) => x - y);
      return sorted[Math.floor(sorted.length / 2)];
    };
    const fmt = (ms: number) => `${Math.round(ms)} ms`;
    console.log(`\ncall set-up, encrypted one-to-one, ${RUNS} runs (median; min-max of "media")`);
    console.log(`  ringing on the callee and answered:   ${fmt(median('ringing'))}`);
    console.log(`  both sides active (room joined):       ${fmt(median('connected'))}`);
    console.log(`  media decrypted on both sides:         ${fmt(median('media'))}  (${fmt(Math.min(...times.map((t) => t.media)))}-${fmt(Math.max(...times.map((t) => t.media)))})`);
    expect(times).toHaveLength(RUNS);
  } finally {
    await h.stop();
  }
}, 600_000);
