// End-to-end test of the built program: started under a virtual X server with a fresh profile, it
// loads the web client from its own table, reveals its window on the page's first paint, mirrors
// theme and unread count, keeps to its command permissions and navigation rules, hides to the tray
// (the desktop offers one here) on close with a one-time hint, and runs once per profile.
//
//   node --experimental-websocket shell.e2e.mjs <path of velmor-desktop-local>
import { createHash } from 'node:crypto';
import { chownSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, check, finish, sleep, until } from './checks.mjs';
import { connectToPage } from './cdp.mjs';
import { makeProfile, startShell, startTray, traceLines, waitForTrace, x11Window } from './shell_process.mjs';
import { startEchoServer } from './ws_echo_server.mjs';

const executable = process.argv[2];
const LOCAL_SERVER_PORT = 8787;  // the local variant's policy admits this server

const closeMainWindow = () => x11Window('close');
const linesMatching = (profile, pattern) => traceLines(profile).filter((line) => pattern.test(line.text));

const echoServer = await startEchoServer(LOCAL_SERVER_PORT);
const tray = await startTray();
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: 9344, fakeMedia: true });
let page;

await check('the window is revealed by the page, before the fallback', async () => {
  const shown = await waitForTrace(profile, /^window main shown$/);
  const setup = await waitForTrace(profile, /^setup done$/);
  assert(shown.at - setup.at < 4500, `shown ${shown.at - setup.at} ms after setup`);
  console.log(`     window shown ${shown.at - shell.startedAt} ms after the process started`);
});

page = await connectToPage(9344);

await check('the page comes from the asset table under the policy', async () => {
  const facts = await page.evaluate(`(async () => {
    const entry = await fetch('/login');
    const folder = await fetch('/icons');
    const manifest = await fetch('/site.webmanifest');
    const script = document.querySelector('script[type=module]').getAttribute('src');
    const code = await fetch(script);
    return {
      origin: location.origin, title: document.title, root: !!document.getElementById('root'),
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      entryType: entry.headers.get('content-type'), entryIsDocument: (await entry.text()).includes('id="root"'),
      folderType: folder.headers.get('content-type'), manifestType: manifest.headers.get('content-type'),
      codeType: code.headers.get('content-type'), codeHasPolicy: (await code.text()).includes('Content-Security-Policy'),
      desktop: document.documentElement.classList.contains('desktop'),
    };
  })()`);
  assertEqual(facts.origin, 'velmor://velmor.localhost', 'origin');
  assert(facts.root, 'root element');
  assert(/script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+;/.test(facts.policy), facts.policy);
  assert(facts.policy.includes("connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:8787 ws://127.0.0.1:8787"), facts.policy);
  assertEqual([facts.entryType, facts.entryIsDocument, facts.folderType], ['text/html', true, 'text/html'], 'client route');
  assertEqual([facts.codeType, facts.codeHasPolicy], ['text/javascript', false], 'script');
  // A file of no known type is never a page: it would load without the policy but with the bridge.
  assertEqual(facts.manifestType, 'application/octet-stream', 'file of no known type');
  assert(facts.desktop, 'the web client sees the shell');
});

await check('emoji are drawn in colour in the page\'s own font, not in black and white', async () => {
  // A glyph from a text font (Debian's DejaVu Sans carries many faces, 😀 among them) or a missing
  // glyph's box is drawn in the text's colour, black here; only a colour emoji font puts coloured
  // pixels on the canvas. The page's faces load on demand, as they do for text on screen.
  const coloured = await page.evaluate(`(async () => {
    const font = '48px ' + getComputedStyle(document.body).fontFamily;
    await document.fonts.load(font, '\u{1F600}');
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const context = canvas.getContext('2d');
    context.font = font;
    context.fillStyle = '#000';
    context.textBaseline = 'top';
    context.fillText('\u{1F600}', 4, 4);
    const pixels = context.getImageData(0, 0, 64, 64).data;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
      if (pixels[i + 3] > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count++;
    }
    return count;
  })()`);
  assert(coloured > 200, `coloured pixels of a drawn emoji: ${coloured}`);
});

await check('the origin is a secure context with storage, locks, crypto, WebAssembly and sockets', async () => {
  const facts = await page.evaluate(`(async () => {
    localStorage.setItem('velmor.e2e', 'kept');
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('velmor-e2e-check', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('s', 'readwrite');
      tx.objectStore('s').put('value', 'key');
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    const stored = await new Promise((resolve) => {
      const get = db.transaction('s').objectStore('s').get('key');
      get.onsuccess = () => resolve(get.result);
    });
    const locked = await navigator.locks.request('velmor-e2e-lock', async () => 'held');
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')));
    const wasm = await WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
    const echo = await new Promise((resolve, reject) => {
      const socket = new WebSocket('ws://127.0.0.1:8787/v1/ws');
      socket.onopen = () => socket.send('ping');
      socket.onmessage = (event) => { resolve(event.data); socket.close(); };
      socket.onerror = () => reject(new Error('socket failed'));
    });
    const violations = [];
    document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
    let evalRefused = false;
    try { eval('1'); } catch (error) { evalRefused = error instanceof EvalError; }
    const otherSite = await fetch('https://other.example/').then(() => 'fetched', () => 'refused');
    await new Promise((resolve) => setTimeout(resolve, 200));
    return {
      secure: isSecureContext, local: localStorage.getItem('velmor.e2e'), stored, locked,
      digest: digest[0], wasm: wasm.instance instanceof WebAssembly.Instance, echo, evalRefused,
      otherSite, directives: [...new Set(violations)].sort(),
    };
  })()`);
  assertEqual(facts, {
    secure: true, local: 'kept', stored: 'value', locked: 'held', digest: 0xba, wasm: true, echo: 'ping',
    evalRefused: true, otherSite: 'refused', directives: ['connect-src', 'script-src'],
  }, 'capabilities');
});

await check('the bridge admits the shell commands and only the granted framework commands', async () => {
  const replies = await page.evaluate(`(async () => {
    const call = (command, args) => window.__VELMOR_BRIDGE__.invoke(command, args)
      .then((value) => ({ ok: value }), (error) => ({ error: String(error) }));
    return {
      title: await call('plugin:window|title'),
      version: await call('plugin:app|version'),
      permission: await call('plugin:notification|is_permission_granted'),
      setTitle: await call('plugin:window|set_title', { value: 'x' }),
      hide: await call('plugin:window|hide'),
      check: await call('plugin:updater|check'),
      message: await call('plugin:dialog|message', { message: 'x' }),
      open: await call('plugin:opener|open_url', { url: 'https://example.org/' }),
      unknown: await call('no_such_command'),
      negative: await call('set_unread', { count: -1 }),
      huge: await call('set_unread', { count: 5000000000 }),
      noDark: await call('set_theme', { mode: 'dark' }),
      confirmIsPromise: confirm('sure?') instanceof Promise,
      notificationPermission: Notification.permission,
    };
  })()`);
  assertEqual(replies.title, { ok: 'Velmor' }, 'window title');
  assertEqual(replies.version, { ok: '0.1.3' }, 'app version');
  assertEqual(replies.permission, { ok: true }, 'permission');
  for (const [name, key] of [['setTitle', 'plugin:window|set_title'], ['hide', 'plugin:window|hide'],
    ['check', 'plugin:updater|check'], ['message', 'plugin:dialog|message'], ['open', 'plugin:opener|open_url']]) {
    assertEqual(replies[name], { error: `Command ${key} not allowed by ACL` }, name);
  }
  assertEqual(replies.unknown, { error: 'Command no_such_command not found' }, 'unknown command');
  for (const name of ['negative', 'huge']) assert(/count.*set_unread/.test(replies[name].error), JSON.stringify(replies[name]));
  assert(/dark.*set_theme/.test(replies.noDark.error), JSON.stringify(replies.noDark));
  assert(replies.confirmIsPromise, 'confirm returns a promise');
  assertEqual(replies.notificationPermission, 'granted', 'Notification.permission');
});

await check('theme changes reach the window and the theme file', async () => {
  const themeFile = join(profile.appData, 'theme');
  const mark = traceLines(profile).length;
  await page.evaluate(`document.documentElement.setAttribute('data-theme-mode', 'dark');
    document.documentElement.setAttribute('data-theme', 'dark'); true`);
  await waitForTrace(profile, /^window main theme dark$/, { after: mark });
  await waitForTrace(profile, /^window main background 10,10,10,255$/, { after: mark });
  assertEqual(readFileSync(themeFile, 'utf8'), 'dark:dark', 'theme file');
  const next = traceLines(profile).length;
  await page.evaluate(`document.documentElement.setAttribute('data-theme-mode', 'system'); true`);
  await waitForTrace(profile, /^window main theme system$/, { after: next });
  await sleep(200);
  assertEqual(readFileSync(themeFile, 'utf8'), 'system:dark', 'theme file after the switch to system');
});

await check('the unread count in the title reaches the tray and the taskbar mark', async () => {
  const plainImage = linesMatching(profile, /^tray main created/)[0].text.split(' image ')[1];
  const steps = [
    ['(3) Velmor', 'Velmor — непрочитанных чатов: 3'],
    ['(3) Velmor again', null],
    ['(03) Velmor', null],
    ['(0) Velmor', 'Velmor'],
    [' (7) Velmor', null],
    ['(12)Velmor', 'Velmor — непрочитанных чатов: 12'],
    ['Velmor (4)', 'Velmor'],
  ];
  for (const [title, tooltip] of steps) {
    const mark = traceLines(profile).length;
    await page.evaluate(`document.title = ${JSON.stringify(title)}; true`);
    await sleep(250);
    const tooltips = traceLines(profile).slice(mark).filter((l) => l.text.startsWith('tray main tooltip '));
    assertEqual(tooltips.map((l) => l.text.slice('tray main tooltip '.length)), tooltip ? [tooltip] : [], `title "${title}"`);
    if (!tooltip) continue;
    const image = traceLines(profile).slice(mark).find((l) => l.text.startsWith('tray main image ')).text.slice(16);
    const overlay = traceLines(profile).slice(mark).find((l) => l.text.startsWith('window main overlay')).text;
    const unread = tooltip !== 'Velmor';
    assertEqual(image === plainImage, !unread, `tray image for "${title}"`);
    assertEqual(overlay, unread ? 'window main overlay set' : 'window main overlay cleared', `overlay for "${title}"`);
  }
});

await check('page notifications become system notifications', async () => {
  const mark = traceLines(profile).length;
  await page.evaluate(`new Notification('Айгүл', { body: 'Салам!' }); true`);
  await waitForTrace(profile, /^notification Айгүл \| Салам!$/, { after: mark });
  // No notification service answers here: the tray icon shows it instead.
  await waitForTrace(profile, /^tray main message Айгүл \| Салам!$/, { after: mark });
});

await check('links to other sites go to the system opener and the page stays', async () => {
  const mark = traceLines(profile).length;
  // One user action at a time: a page replaces a pending navigation with the next one.
  await page.evaluate(`(() => {
    const link = document.createElement('a');
    link.href = 'https://example.org/news';
    document.body.appendChild(link);
    link.click();
    link.remove();
    return true;
  })()`);
  await waitForTrace(profile, /^open_url https:\/\/example\.org\/news$/, { after: mark });
  const opened = await page.evaluate(`window.open('https://example.org/popup')`);
  await waitForTrace(profile, /^open_url https:\/\/example\.org\/popup$/, { after: mark });
  assertEqual(opened, null, 'window.open of another site');
  await page.evaluate(`window.open('mailto:someone@example.org'); true`);
  await waitForTrace(profile, /^open_url mailto:someone@example\.org$/, { after: mark });
  await page.evaluate(`window.open('/chat/1'); true`);
  await sleep(300);
  const pages = (await (await fetch('http://127.0.0.1:9344/json/list')).json()).filter((t) => t.type === 'page');
  assertEqual(pages.length, 1, 'pages after window.open of the own origin');
  const href = await page.evaluate('location.href');
  assert(href.startsWith('velmor://velmor.localhost/'), href);
});

await check('http and https addresses of the asset host also go to the system browser', async () => {
  // The web engine maps every *.localhost name to this machine: such a page is a local server's.
  const mark = traceLines(profile).length;
  for (const address of ['http://velmor.localhost:8787/x', 'https://velmor.localhost/y']) {
    await page.evaluate(`(() => {
      const link = document.createElement('a');
      link.href = ${JSON.stringify(address)};
      document.body.appendChild(link);
      link.click();
      link.remove();
      return true;
    })()`);
    await waitForTrace(profile, new RegExp(`^open_url ${address.replace(/[.*?/]/g, '\\$&')}$`), { after: mark });
  }
  await sleep(200);
  assertEqual(await page.evaluate('location.origin'), 'velmor://velmor.localhost', 'the page stays');
});

await check('browser keys and the web view menu are taken away where they have no place', async () => {
  const outcome = await page.evaluate(`(() => {
    const reached = [];
    const seen = (event) => reached.push(event.type);
    document.addEventListener('keydown', seen);
    const key = (init) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const keys = {
      ctrlR: key({ key: 'r', ctrlKey: true }), ctrlShiftR: key({ key: 'R', ctrlKey: true, shiftKey: true }),
      metaP: key({ key: 'p', metaKey: true }), f5: key({ key: 'F5' }), f7: key({ key: 'F7' }),
      browserRefresh: key({ key: 'BrowserRefresh' }), ctrlAltR: key({ key: 'r', ctrlKey: true, altKey: true }),
      ctrlF: key({ key: 'f', ctrlKey: true }), ctrlK: key({ key: 'k', ctrlKey: true }),
      altUp: key({ key: 'ArrowUp', altKey: true }), plainR: key({ key: 'r' }),
    };
    document.removeEventListener('keydown', seen);
    const place = (html) => {
      const holder = document.createElement('div');
      holder.style.userSelect = 'text';
      holder.innerHTML = html;
      document.body.appendChild(holder);
      return holder;
    };
    const menu = (target, pagePrevents = false) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      if (pagePrevents) target.addEventListener('contextmenu', (e) => e.preventDefault(), { once: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const holder = place('<p id="plain">text</p><input id="field"><span contenteditable="true"><b id="editable">x</b></span>' +
      '<img id="picture" alt=""><video id="film"></video><p id="chosen">selected words</p>');
    window.getSelection().removeAllRanges();
    const menus = {
      plain: menu(holder.querySelector('#plain')), field: menu(holder.querySelector('#field')),
      editable: menu(holder.querySelector('#editable')), picture: menu(holder.querySelector('#picture')),
      film: menu(holder.querySelector('#film')), pageOwnMenu: menu(holder.querySelector('#plain'), true),
    };
    window.getSelection().selectAllChildren(holder.querySelector('#chosen'));
    menus.withSelection = menu(holder.querySelector('#plain'));
    window.getSelection().removeAllRanges();
    holder.remove();
    return { keys, reachedThePage: reached.length, menus };
  })()`);
  assertEqual(outcome.keys, {
    ctrlR: true, ctrlShiftR: true, metaP: true, f5: true, f7: true, browserRefresh: true, ctrlAltR: false,
    ctrlF: false, ctrlK: false, altUp: false, plainR: false,
  }, 'keys whose default is prevented');
  assertEqual(outcome.reachedThePage, 11, 'every key still reaches the page');
  // true: the web view's own menu is kept from opening (the page's own menu has prevented it itself).
  assertEqual(outcome.menus, {
    plain: true, field: false, editable: false, picture: false, film: false, pageOwnMenu: true, withSelection: false,
  }, 'context menus prevented');
});

await check('the own page may use the microphone and camera; a frame of another origin may not', async () => {
  const mark = traceLines(profile).length;
  const own = await page.evaluate(`(async () => {
    const labels = [];
    for (const constraints of [{ audio: true }, { video: true }]) {
      const stream = await navigator.mediaDevices.getUserMedia(constraints);
      labels.push(...stream.getTracks().map((track) => track.kind + ':' + track.label));
      stream.getTracks().forEach((track) => track.stop());
    }
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');  // an opaque origin, not the page's
    frame.setAttribute('allow', 'microphone *; camera *');
    frame.src = '/?media-frame';
    document.body.appendChild(frame);
    await new Promise((resolve) => { frame.onload = resolve; });
    return labels;
  })()`);
  assertEqual(own, ['audio:Fake Default Audio Input', 'video:fake_device_0'], 'tracks of the own page');
  await waitForTrace(profile, /^permission MediaAudioCapture velmor:\/\/velmor\.localhost\/? granted$/, { after: mark });
  await waitForTrace(profile, /^permission MediaVideoCapture velmor:\/\/velmor\.localhost\/? granted$/, { after: mark });
  const framed = await page.evaluateInChildFrame(`navigator.mediaDevices.getUserMedia({ audio: true })
    .then(() => 'granted', (error) => error.name)`);
  assert(framed !== 'granted', `the frame got the microphone: ${framed}`);
  await page.evaluate(`document.querySelector('iframe').remove(); true`);
  const grants = traceLines(profile).slice(mark).filter((l) => / granted$/.test(l.text));
  assert(grants.every((l) => / velmor:\/\/velmor\.localhost\/? granted$/.test(l.text)), JSON.stringify(grants));
});

await check('a document outside the asset origin, or not a page, gets neither the bridge nor the page scripts', async () => {
  const pageOpen = 'window.open.toString().includes("[native code]")';
  assertEqual(await page.evaluate(`[typeof window.__VELMOR_BRIDGE__, ${pageOpen}]`), ['object', false], 'own page');
  await page.evaluate(`location.href = 'about:blank'; true`);
  await until(async () => (await page.evaluate('location.href')) === 'about:blank', 'about:blank');
  assertEqual(await page.evaluate(`[typeof window.__VELMOR_BRIDGE__, ${pageOpen}]`), ['undefined', true], 'about:blank');
  // An SVG document of the own origin may carry scripts of its own: it is no page of the client.
  const svg = 'velmor://velmor.localhost/icons/check.svg';
  await page.evaluate(`location.href = '${svg}'; true`);
  await until(async () => (await page.evaluate('location.href + document.contentType')) === svg + 'image/svg+xml', 'svg');
  assertEqual(await page.evaluate(`[typeof window.__VELMOR_BRIDGE__, ${pageOpen}]`), ['undefined', true], 'svg document');
  const mark = traceLines(profile).length;
  await page.evaluate(`location.href = 'velmor://velmor.localhost/'; true`);
  await waitForTrace(profile, /^window main theme /, { after: mark });  // the page scripts report again
  assertEqual(await page.evaluate(`typeof window.__VELMOR_BRIDGE__`), 'object', 'back on the own page');
});

await check('closing hides the window to the tray with a one-time hint', async () => {
  const mark = traceLines(profile).length;
  assertEqual(closeMainWindow(), '1', 'windows asked to close');
  await waitForTrace(profile, /^window main hidden$/, { after: mark });
  await waitForTrace(profile, /^notification Velmor работает в фоне \| /, { after: mark });
  assertEqual(readFileSync(join(profile.appData, 'tray-hint'), 'utf8'), '1', 'tray-hint');
});

await check('a second copy exits 0 and brings the first copy forward', async () => {
  const mark = traceLines(profile).length;
  const second = startShell(executable, profile, { args: ['--hidden'] });
  const { code } = await second.exited;
  assertEqual(code, 0, 'second copy exit code');
  await waitForTrace(profile, /^second instance$/, { after: mark });
  await waitForTrace(profile, /^window main shown$/, { after: mark });
  assertEqual(linesMatching(profile, /^tray main created/).length, 1, 'tray icons created');
  // The lock and the socket are in this user's runtime folder, where no other user can reach them.
  const held = readdirSync(profile.env.XDG_RUNTIME_DIR).filter((name) => /^kg\.velmor\.desktop-[0-9a-f]{16}\.(lock|sock)$/.test(name));
  assertEqual(held.map((name) => name.slice(-4)).sort(), ['lock', 'sock'], 'lock and socket in the runtime folder');
});

await check('a second close hides the window without another hint', async () => {
  const mark = traceLines(profile).length;
  assertEqual(closeMainWindow(), '1', 'windows asked to close');
  await waitForTrace(profile, /^window main hidden$/, { after: mark });
  await sleep(500);
  assertEqual(traceLines(profile).slice(mark).filter((l) => l.text.startsWith('notification ')).length, 0, 'hints');
});

page.close();
shell.child.kill('SIGTERM');
await shell.exited;

await check('a --hidden start keeps the window hidden past the reveal fallback', async () => {
  const hiddenProfile = makeProfile();
  // A saved state that says visible: visibility is recorded but never restored.
  mkdirSync(hiddenProfile.appData, { recursive: true });
  writeFileSync(join(hiddenProfile.appData, '.window-state.json'), JSON.stringify({
    main: { width: 1000, height: 700, x: 100, y: 80, prev_x: 100, prev_y: 80, maximized: false, visible: true,
      decorated: true, fullscreen: false },
  }));
  const hidden = startShell(executable, hiddenProfile, { args: ['--hidden'], debugPort: 9345 });
  await waitForTrace(hiddenProfile, /^setup done$/);
  await waitForTrace(hiddenProfile, /^tray main created/);
  const hiddenPage = await connectToPage(9345);
  await hiddenPage.evaluate(`new Promise((resolve) => document.readyState === 'complete'
    ? resolve() : addEventListener('load', () => resolve(), { once: true }))`);
  await waitForTrace(hiddenProfile, /^tray main tooltip Velmor$/);  // the page reported its count
  await sleep(5600);
  assertEqual(linesMatching(hiddenProfile, /^window main shown$/).length, 0, 'window shown');
  assert(!existsSync(join(hiddenProfile.appData, 'tray-hint')), 'no hint without a close');
  hiddenPage.close();
  hidden.child.kill('SIGTERM');
  await hidden.exited;
});

await check('a lock that another user planted stops the start with a message, not a quiet exit 0', async () => {
  if (process.getuid() !== 0) {
    console.log('     skipped: only root can give a file to another user');
    return;
  }
  const planted = makeProfile();
  const name = 'kg.velmor.desktop-' + createHash('sha256')
    .update(`kg.velmor.desktop\n${process.env.USER ?? ''}\n${planted.appData}`).digest('hex').slice(0, 16);
  const lock = join(planted.env.XDG_RUNTIME_DIR, `${name}.lock`);
  writeFileSync(lock, `${process.pid}\nvelmor-desktop\n\n`);
  chownSync(lock, 65534, 65534);
  const refused = startShell(executable, planted);
  const ended = await Promise.race([refused.exited, sleep(15000).then(() => null)]);
  if (!ended) refused.child.kill('SIGKILL');
  assert(ended, 'the program started past a lock that is not its own');
  assert(ended.code !== 0, `exit ${JSON.stringify(ended)}`);
  assert(refused.stderr().includes(`the single-instance lock ${lock} belongs to another user`), refused.stderr());
});

echoServer.close();
tray.kill();
finish();
