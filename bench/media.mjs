// Measures attachment transfer in the program's own web engine against the fake server on this
// machine: upload and download throughput of a 25 MiB file, plainly and through the MLS module's
// attachment cipher, and the time to show a thumbnail from the offline cache. The measuring page
// (/e2e/mediaBench/) runs the client's own transfer code; this script starts everything and
// prints the figures. Asserts nothing.
//
//   tests/shell/port_lock.sh xvfb-run -a node --experimental-websocket bench/media.mjs [build folder]
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from '../tests/shell/e2e/cdp.mjs';
import { control, signInAndOpen, startFakeServer, until } from '../tests/shell/e2e/live_login.mjs';
import { makeProfile, startShell } from '../tests/shell/e2e/shell_process.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build');
const executable = join(build, 'src', 'velmor-desktop-local');
process.env.QTWEBENGINE_DISABLE_SANDBOX ??= '1';
process.env.QT_QPA_PLATFORM ??= 'xcb';

const server = await startFakeServer();
const shell = startShell(executable, makeProfile(), { debugPort: 9369 });
try {
  const me = await control('POST', '/test/users', { name: 'Bench' });
  const page = await connectToPage(9369);
  await signInAndOpen(page, me.id, '/');
  await page.evaluate(`location.assign('/e2e/mediaBench/index.html')`);
  await until(page, `!!window.__mediaBench`, 'the measurements', 300_000);
  const figures = await page.evaluate(`window.__mediaBench`);
  if (figures.error) throw new Error(figures.error);
  console.log('attachment transfer in the shell web engine (25 MiB, loopback, median of 3):');
  for (const kind of ['plain_upload', 'plain_download', 'encrypted_upload', 'encrypted_download']) {
    console.log(`  ${kind.replace('_', ' ').padEnd(20)} ${String(figures[`${kind}_MiBps`]).padStart(7)} MiB/s  (${figures[`${kind}_ms`]} ms)`);
  }
  console.log(`  thumbnail shown from the server  ${figures.thumb_network_ms} ms`);
  console.log(`  thumbnail shown from the cache   ${figures.thumb_cache_ms} ms (median of 5; database read ${figures.thumb_cache_read_ms} ms; downloads of it: ${figures.thumb_downloads})`);
  page.close();
} finally {
  shell.child.kill('SIGKILL');
  process.kill(-server.pid, 'SIGTERM');
}
