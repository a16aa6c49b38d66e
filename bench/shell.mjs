// Measures the built program started headless: time from process start to the page's app_ready
// (the window reveal), resident memory of the whole process tree once the page has loaded, and the
// time to serve the largest asset of the table. Prints the figures; asserts nothing.
//
//   node --experimental-websocket bench/shell.mjs [build folder]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from '../tests/shell/e2e/cdp.mjs';
import { makeProfile, startShell, waitForTrace } from '../tests/shell/e2e/shell_process.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build');
const executable = join(build, 'src', 'velmor-desktop');
const RUNS = 5;

function largestAsset(dist) {
  let best = { size: -1, path: '' };
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const stat = statSync(path);
      if (stat.isDirectory()) walk(path);
      else if (stat.size > best.size) best = { size: stat.size, path: '/' + relative(dist, path) };
    }
  };
  walk(dist);
  return best;
}

// Resident memory of a process and its descendants, in KiB: RSS counts pages that the processes
// share once per process, PSS divides them among the sharers (the fair total).
function treeMemoryKiB(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${entry}/status`, 'utf8'))[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const total = { rss: 0, pss: 0 };
  const visit = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      total.rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended
    }
    for (const child of children.get(p) ?? []) visit(child);
  };
  visit(pid);
  return total;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const asset = largestAsset(join(root, 'web', 'dist'));
const reveal = [];
const memory = [];
const serve = [];
for (let run = 0; run < RUNS; run++) {
  const profile = makeProfile();
  const shell = startShell(executable, profile, { debugPort: 9400 + run });
  const shown = await waitForTrace(profile, /^window main shown$/, { timeoutMs: 30000 });
  reveal.push(shown.at - shell.startedAt);
  const page = await connectToPage(9400 + run);
  await page.evaluate(`new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', () => r()))`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  memory.push(treeMemoryKiB(shell.child.pid));
  serve.push(await page.evaluate(`(async () => {
    const started = performance.now();
    const bytes = await (await fetch(${JSON.stringify(asset.path)}, { cache: 'no-store' })).arrayBuffer();
    return bytes.byteLength === ${asset.size} ? performance.now() - started : -1;
  })()`));
  page.close();
  shell.child.kill('SIGTERM');
  await shell.exited;
}
console.log(`runs: ${RUNS}, headless (offscreen), ${executable}`);
console.log(`process start to app_ready (window shown): median ${median(reveal)} ms  [${reveal.join(', ')}]`);
const mib = (kib) => (kib / 1024).toFixed(0);
console.log(`memory of the process tree after load: PSS median ${mib(median(memory.map((m) => m.pss)))} MiB, ` +
  `RSS summed median ${mib(median(memory.map((m) => m.rss)))} MiB  [PSS ${memory.map((m) => mib(m.pss)).join(', ')}]`);
console.log(`serving the largest asset ${asset.path} (${asset.size} bytes): median ${median(serve).toFixed(1)} ms  [${serve.map((s) => s.toFixed(1)).join(', ')}]`);
