// Call set-up benchmark, printed: from the caller's press on the chat header's call button to both
// sides connected with media flowing, for an encrypted one-to-one call on loopback (messenger pages
// with the real encryption manager, the fake server with its MLS service on, a real LiveKit server,
// Debian's Chromium with fake devices). Each run is a new chat, so its first call also makes the
// chat's MLS group. The callee answers as soon as the call rings.
//   cd web && npm run bench:calls
import { expect, it } from 'vitest';
import { callState, mediaStats, startCallsWorld, until } from './callsHarness';

const RUNS = Number(process.env.VELMOR_BENCH_RUNS ?? 7);

it('call set-up time', async () => {
  const world = await startCallsWorld();
  try {
    const times: Array<{ ringing: number; connected: number; media: number }> = [];
    for (let run = 0; run < RUNS; run++) {
      const aida = world.addUser('Aida');
      const bakyt = world.addUser('Bakyt');
      const chatId = world.addChat([aida, bakyt]);
      const a = await world.open(aida, `/chat/${chatId}`);
      const b = await world.open(bakyt, `/chat/${chatId}`);
      const accept = b.page.getByRole('dialog', { name: 'Call' }).getByRole('button', { name: 'Accept' });
      const start = performance.now();
      await a.page.locator('.chat-head [data-call-button="voice"]').click();
      await accept.click();
      const ringing = performance.now() - start;
      await until('both active', async () => (await callState(a.page)).phase === 'active' && (await callState(b.page)).phase === 'active', 30_000);
      const connected = performance.now() - start;
      await until('media both ways', async () => (await mediaStats(a.page)).audioEnergy > 0 && (await mediaStats(b.page)).audioEnergy > 0, 30_000);
      times.push({ ringing, connected, media: performance.now() - start });
      await Promise.all([a.context.close(), b.context.close()]);
    }
    const median = (key: keyof (typeof times)[number]) => {
      const sorted = times.map((t) => t[key]).sort((x, y) => x - y);
      return sorted[Math.floor(sorted.length / 2)];
    };
    const fmt = (ms: number) => `${Math.round(ms)} ms`;
    console.log(`\ncall set-up, encrypted one-to-one from the chat header, ${RUNS} runs (median; min-max of "media")`);
    console.log(`  ringing on the callee and answered:   ${fmt(median('ringing'))}`);
    console.log(`  both sides active (room joined):       ${fmt(median('connected'))}`);
    console.log(`  media decrypted on both sides:         ${fmt(median('media'))}  (${fmt(Math.min(...times.map((t) => t.media)))}-${fmt(Math.max(...times.map((t) => t.media)))})`);
    expect(times).toHaveLength(RUNS);
  } finally {
    await world.stop();
  }
}, 600_000);
