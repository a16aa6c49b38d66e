// The binding layer and the module in Debian's Chromium, under the shell's script policy
// ('wasm-unsafe-eval', no inline scripts) and loaded the way the page loads it: fetch, then
// arrayBuffer, then instantiate. Two devices form a group and exchange a message.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const jsDir = path.resolve(here, '..');
const modulesDir = path.resolve(here, '../../node_modules');
// The bare imports of the binding and of its dependencies, as served paths.
const bareImports = {
  '@noble/': '/modules/@noble/',
  'libsodium-wrappers-sumo': '/modules/libsodium-wrappers-sumo/dist/modules-sumo-esm/libsodium-wrappers.mjs',
  'libsodium-sumo': '/modules/libsodium-sumo/dist/modules-sumo-esm/libsodium-sumo.mjs',
};
const wasmPath = path.resolve(process.env.VELMOR_MLS_WASM ?? 'build/mls-wasm/velmor_mls_bg.wasm');
// The web client's build, whose loader chunk the page imports (when it has been built).
const webDist = path.resolve(here, '../../../web/dist');
const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'";

const page = `<!doctype html><meta charset="utf-8"><script type="module" src="/run.js"></script>`;
// Two devices form a group and exchange a message, after `load` gave the module namespace.
const exchange = (load, text) => `
const utf8 = (t) => new TextEncoder().encode(t);
try {
  const mls = await ${load};
  const group = new Uint8Array(16).fill(3);
  const alice = new mls.WebDevice(utf8('alice'), undefined, [], []);
  const bob = new mls.WebDevice(utf8('bob'), undefined, [], []);
  alice.createGroup(group);
  const add = alice.commit(group, bob.keyPackages(1), []);
  alice.mergePending(group);
  bob.join(add.welcome, group);
  const got = bob.process(group, alice.encrypt(group, utf8('${text}')));
  window.result = { kind: got.kind, text: new TextDecoder().decode(got.data), epoch: bob.epoch(group) };
} catch (error) {
  window.result = { error: String(error) };
}
`;
const run = exchange(
  `(async () => {
    const { instantiateMls } = await import('/js/velmor_mls.js');
    return instantiateMls(await fetch('/assets/velmor_mls_bg.wasm').then((r) => r.arrayBuffer()));
  })()`,
  'hello from the page',
);
// The same through the web build's loader chunk, as the page loads it.
const bundleRun = exchange(`import('/assets/velmor-mls-loader.js').then((m) => m.loadMls())`, 'hello from the bundle');

// Serves the page, the binding and its dependencies (bare imports rewritten to served paths) and the
// module.
function serve(request, response) {
  const url = new URL(request.url, 'http://localhost').pathname;
  const send = (type, body) => {
    response.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': policy });
    response.end(body);
  };
  const script = (file) =>
    send(
      'text/javascript',
      fs.readFileSync(file, 'utf8').replace(
        /(from\s*|import\s*)(['"])(@noble\/|libsodium-wrappers-sumo(?=['"])|libsodium-sumo(?=['"]))/g,
        (_, keyword, quote, name) => keyword + quote + bareImports[name],
      ),
    );
  if (url === '/') return send('text/html', page);
  if (url === '/bundle') return send('text/html', `<!doctype html><meta charset="utf-8"><script type="module" src="/bundle.js"></script>`);
  if (url === '/bundle.js') return send('text/javascript', bundleRun);
  if (url.startsWith('/assets/') && url !== '/assets/velmor_mls_bg.wasm') {
    const file = path.join(webDist, url);
    if (path.resolve(file).startsWith(webDist + path.sep) && fs.existsSync(file))
      return send(url.endsWith('.wasm') ? 'application/wasm' : 'text/javascript', fs.readFileSync(file));
  }
  if (url === '/run.js') return send('text/javascript', run);
  if (url === '/assets/velmor_mls_bg.wasm') return send('application/wasm', fs.readFileSync(wasmPath));
  const file = url.startsWith('/js/') ? path.join(jsDir, url.slice(4)) : url.startsWith('/modules/') ? path.join(modulesDir, url.slice(9)) : null;
  const root = url.startsWith('/js/') ? jsDir : modulesDir;
  if (file && path.resolve(file).startsWith(root + path.sep) && fs.existsSync(file)) return script(file);
  response.writeHead(404);
  response.end();
}

let server;
let browser;
let profile;
before(async () => {
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mls-chromium-'));
  // A fresh profile each run (playwright passes it as --user-data-dir).
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test('the module runs in Chromium under the page policy', async () => {
  const tab = await browser.newPage();
  const problems = [];
  tab.on('pageerror', (error) => problems.push(String(error)));
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.result !== undefined, null, { timeout: 20000 });
  const result = await tab.evaluate(() => window.result);
  assert.deepEqual(problems, []);
  assert.deepEqual(result, { kind: 'application', text: 'hello from the page', epoch: 1 });
});

test('the web build loads the module in Chromium under the page policy', { skip: !fs.existsSync(path.join(webDist, 'assets/velmor-mls-loader.js')) }, async () => {
  const tab = await browser.newPage();
  const problems = [];
  tab.on('pageerror', (error) => problems.push(String(error)));
  await tab.goto(`http://127.0.0.1:${server.address().port}/bundle`);
  await tab.waitForFunction(() => window.result !== undefined, null, { timeout: 20000 });
  assert.deepEqual(problems, []);
  assert.deepEqual(await tab.evaluate(() => window.result), { kind: 'application', text: 'hello from the bundle', epoch: 1 });
});
