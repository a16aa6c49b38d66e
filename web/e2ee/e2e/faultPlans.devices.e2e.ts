// Fault plans in CI: a fixed set of seeds, each a group conversation of devices in this process
// (each sending through the messenger's own outbox and send step) under a server and network that
// misbehave as the seed's plan says. A seed that once found a
// fault stays in the set. `bench/fault-plans.sh N` runs any number of seeds.
import { expect, it } from 'vitest';
import { drawPlan } from './faultPlan';
import { runPlan } from './faultRun';

// 6: a sealed message stored under another member's name showed on its own device as that member's words;
// 36: a device that joined a group still holding a removed member's device sealed for it at once;
// 111: a resend whose first, plain copy's acknowledgement was lost moved the chat's encryption start
// below a member's genuine plaintext from before the group;
// 159: a removal whose pushes were lost on a live socket left the group holding the removed
// member's devices, and the next message was sealed for them;
// 95: a welcome met a device closing mid-way and was deleted all the same: the device joined by
// itself and never read the messages sealed for it before;
// 141: the creator of the group, its commit stored and the answer lost, dropped the group and
// joined again past the messages the others had written in it;
// 127: a plaintext decision outlived the group another member made, and the message reached
// nobody; a device signed out kept a second session and was taken into the group again.
// Seeds that caught a fault planted in the product, where the seeds above did not:
// 18, 31: a re-check that failed let the send go, sealed for a removed or signed-out device
// (their delivery service relays it);
// 152, 157: a pushed row past a lost one was processed without fetching the row between.
// Planted faults of the outbox the set catches too: a send whose answer was lost, left out of the
// queue, went after the sender's later messages (6); a message given up after a transient error
// (3, 4, 6, 7, 127, 141, 152), or after a second one when the queue sent it again (7, 127).
// 49, 84, 114: after a reload, a message written before the outbox had read its stored sends back
// went ahead of them.
// 30037, 30044: a removal stored whose answer was lost on the network, followed by a re-check that
// could not read the chat's rows, was replaced by a new commit: the remover could not process its own
// commit and never read what followed it.
// 33091: a device the server hid the group from opened while the plan refused handshakes (the
// runner broke off, where a user would have reloaded).
const CI_SEEDS = [1, 2, 3, 4, 5, 6, 7, 8, 18, 31, 36, 49, 84, 95, 111, 114, 127, 141, 152, 157, 159, 30037, 30044, 33091];

it('a seed always draws the same plan, so that a failing run is replayed from its seed', () => {
  expect(drawPlan(41)).toEqual(drawPlan(41));
  expect(drawPlan(41)).not.toEqual(drawPlan(42));
});

it.each(CI_SEEDS)('the messenger keeps its promises under the fault plan of seed %i', async (seed) => {
  expect(await runPlan(drawPlan(seed))).toEqual([]);
}, 180_000);
