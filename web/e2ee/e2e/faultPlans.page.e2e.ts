// Fault plans with a messenger page in Chromium among the devices: its own engine, outbox and
// manager under the seed's faults, a token refresh whose answer is lost, reloads and closed tabs.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { drawPlan } from './faultPlan';
import { runPlan } from './faultRun';
import { startPages, type PageWorld } from './probePages';

let pages: PageWorld;
beforeAll(async () => {
  pages = await startPages();
}, 300_000);
afterAll(async () => pages?.stop());

// Seeds whose plans reload the page or lose its token refresh (1, 70, 80), and change the members around it (10, 70, 80).
// 10: a send recovered after a refusal was overtaken by the chat's next message; and (1 run in 15 under
// load) a removal the server stored, whose answer was lost and whose repeat was refused as stale, dropped; 180: a push that
// came while earlier rows were processed, past a lost one, was processed and the row between passed by;
// 100: the page's first message, whose group's commit met an internal server error, was marked failed
// (and a device whose own creation that error left unconfirmed joined past the page's first messages);
// 5040, 18120: a row the server pushed and never stored held the seq it then gave the page's own
// message, which was marked not sent; 21040: a row pushed under the page user's name and never stored,
// replaced by another member's row at its seq, became a message of hers "not sent", which Retry sent.
// The server's lies, where a fault planted back in the product was caught: 10, 70, 180 the phone's
// words taken for a forged early row; 60 for a row below a history start raised past the join;
// 70, 80, 180 an own message acked and stored nowhere dropped from its screen; 10, 60 plaintext from
// a new device the group was hidden from (device seeds 1 and 2 catch that one too).
it.each([1, 10, 60, 70, 80, 100, 180, 5040, 18120, 21040])('the messenger keeps its promises with a page under the fault plan of seed %i', async (seed) => {
  expect(await runPlan(drawPlan(seed, true), { pages })).toEqual([]);
}, 240_000);
