// Runs many fault plans and prints "N plans, M violations" with the failing seeds and their lines.
// VELMOR_FAULT_PLANS plans (200 unless told) from seed VELMOR_FAULT_FIRST (1); every tenth plan has a
// messenger page in Chromium among its devices. Started by bench/fault-plans.sh.
import { afterAll, it } from 'vitest';
import { drawPlan } from './faultPlan';
import { runPlan } from './faultRun';
import { startPages, type PageWorld } from './probePages';

const count = Number(process.env.VELMOR_FAULT_PLANS ?? 200);
const first = Number(process.env.VELMOR_FAULT_FIRST ?? 1);
let pages: PageWorld | undefined;
afterAll(async () => pages?.stop());

it('runs the fault plans', async () => {
  const started = performance.now();
  const failing = new Map<number, string[]>();
  for (let seed = first; seed < first + count; seed++) {
    const withPage = seed % 10 === 0;
    if (withPage) pages ??= await startPages();
    const violations = await runPlan(drawPlan(seed, withPage), { pages });
    if (violations.length > 0) {
      failing.set(seed, violations);
      console.log(violations.join('\n'));
    }
  }
  const total = [...failing.values()].reduce((n, lines) => n + lines.length, 0);
  const minutes = ((performance.now() - started) / 60_000).toFixed(1);
  console.log(`\n${count} plans, ${total} violations (${minutes} min)${failing.size ? `; failing seeds: ${[...failing.keys()].join(', ')}` : ''}\n`);
}, 24 * 3_600_000);
