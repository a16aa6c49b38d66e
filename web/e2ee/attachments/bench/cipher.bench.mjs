// Which attachment cipher the page should use, measured where it runs: the desktop shell's own web
// engine (Chromium 102 inside Qt 6.4), started headless. Times the page's Web Crypto cipher and the
// MLS module's twin on a thumbnail-sized picture, a 1 MiB photo and a 25 MiB file (the largest
// upload), encryption and decryption, median of several runs, and prints the figures.
//
//   node --experimental-websocket web/e2ee/attachments/bench/cipher.bench.mjs [build folder]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from '../../../../tests/shell/e2e/cdp.mjs';
import { makeProfile, startShell } from '../../../../tests/shell/e2e/shell_process.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', '..');
const build = process.argv[2] ?? process.env.VELMOR_BUILD ?? join(web, '..', 'build');
const DEBUG_PORT = 9364;
const SIZES = [48 * 1024, 1024 * 1024, 25 * 1024 * 1024];
const RUNS = 7;

const out = mkdtempSync(join(tmpdir(), 'velmor-cipher-bench-'));
const built = spawnSync('npx', ['vite', 'build', '--config', join(here, 'vite.config.ts'), '--outDir', out], {
  cwd: web,
  env: { ...process.env, VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' },
  encoding: 'utf8',
});
if (built.status !== 0) throw new Error(`bench build failed:\n${built.stdout}\n${built.stderr}`);
const script = readFileSync(join(out, 'cipher-bench.js'), 'utf8');
rmSync(out, { recursive: true, force: true });
// The module as the shell serves it from its embedded assets (the local variant's build).
const wasm = readdirSync(join(web, 'dist-local', 'assets')).find((name) => /^velmor_mls_bg-.*\.wasm$/.test(name));
if (!wasm) throw new Error('web/dist-local has no MLS module: run scripts/build.sh first');

process.env.QT_QPA_PLATFORM ??= 'offscreen';
process.env.QTWEBENGINE_DISABLE_SANDBOX ??= '1';
const profile = makeProfile();
const shell = startShell(join(build, 'src', 'velmor-desktop-local'), profile, { debugPort: DEBUG_PORT });
let failed = false;
try {
  const page = await connectToPage(DEBUG_PORT);
  await page.evaluate(`new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', () => r()))`);
  await page.evaluate(script);
  const { engine, rows } = await page.evaluate(
    `velmorCipherBench.run(${JSON.stringify(`/assets/${wasm}`)}, ${JSON.stringify(SIZES)}, ${RUNS})`,
  );
  page.close();
  console.log(`attachment cipher in the shell's engine (${/Chrome\/[\d.]+/.exec(engine)?.[0] ?? engine}), median of ${RUNS} runs:`);
  console.log('size        implementation  encrypt ms  MB/s     decrypt ms  MB/s');
  for (const row of rows) {
    const mbps = (ms) => (row.bytes / 1e6 / (ms / 1000)).toFixed(0).padStart(6);
    console.log(
      `${(row.bytes / 1024).toFixed(0).padStart(6)} KiB  ${row.implementation.padEnd(14)}  ${row.encryptMs.toFixed(1).padStart(10)}  ${mbps(row.encryptMs)}  ${row.decryptMs.toFixed(1).padStart(10)}  ${mbps(row.decryptMs)}`,
    );
  }
} catch (error) {
  failed = true;
  console.error(error);
  console.error(shell.stderr());
} finally {
  shell.child.kill('SIGTERM');
  await shell.exited;
}
process.exit(failed ? 1 : 0);
