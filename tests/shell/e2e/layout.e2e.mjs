// The messenger's layout in the program's own web engine, measured at the window's minimum width
// (760 px), at 1200 px and at full HD: a picture's bubble is as wide as the picture, a voice note's
// duration stays on one line, the information panel's Notifications row is not cut off, the last
// folder tab can be reached inside the list, and the search field shows one clear control. Logged
// in by phone against the fake server's seeded world (main.ts --seed), whose picture the local
// variant's media viewer also shows.
//
//   node --experimental-websocket layout.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { connectToPage } from './cdp.mjs';
import { assert, check, journey } from './checks.mjs';
import { phoneLogin, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9372;
const SEEDED_NUMBER = '555123456'; // the seeded user's national digits (tests/server/localWorld.ts)
const SIZES = [
  [760, 900],
  [1200, 900],
  [1920, 1080],
];

const server = await startFakeServer(['--seed']);
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT });

/** Runs `body` (an expression over `el`) on the first element matching `selector`, once there. */
async function measure(page, selector, body, what) {
  await until(page, `!!document.querySelector(${JSON.stringify(selector)})`, what);
  return page.evaluate(`((el) => (${body}))(document.querySelector(${JSON.stringify(selector)}))`);
}

const click = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);

/** Opens the chat whose row carries `title`, from the chat list. */
async function openChat(page, title) {
  const row = `[...document.querySelectorAll('.chat-list button.row')].find((r) => r.querySelector('.row-name')?.textContent === ${JSON.stringify(title)})`;
  await until(page, `!!${row}`, `the row of ${title}`);
  await page.evaluate(`${row}.click()`);
  await until(page, `!!document.querySelector('.chat-head')`, 'the open chat');
}

/**
 * How many of the engine's own search cancel buttons have a box on the page: they live in the
 * inputs' user-agent shadow trees, which only the protocol reaches.
 */
async function drawnEngineCancelButtons(page) {
  const { root } = await page.send('DOM.getDocument', { depth: -1, pierce: true });
  const found = [];
  const walk = (node) => {
    const attributes = node.attributes ?? []; // name, value, name, value, ...
    for (let i = 0; i < attributes.length; i += 2) {
      if (attributes[i] === 'pseudo' && attributes[i + 1] === '-webkit-search-cancel-button') found.push(node.backendNodeId);
    }
    for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) walk(child);
  };
  walk(root);
  let drawn = 0;
  for (const backendNodeId of found) {
    // A control that is not rendered has no box model.
    const box = await page.send('DOM.getBoxModel', { backendNodeId }).catch(() => undefined);
    if (box && box.model.width > 0 && box.model.height > 0) drawn++;
  }
  return drawn;
}

await journey(async () => {
  const page = await connectToPage(DEBUG_PORT);
  await phoneLogin(page, SEEDED_NUMBER, '2468');

  for (const [width, height] of SIZES) {
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    await until(page, `innerWidth === ${width}`, `a ${width} px wide page`);

    await check(`${width} px: the last folder tab lies inside the chat list, nothing of the tabs hidden`, async () => {
      const edges = await measure(
        page,
        '.folder-chips .folder-chip:last-child',
        `(() => {
          const row = el.parentElement;
          const list = row.closest('.chat-list-pane');
          return {
            tab: el.getBoundingClientRect().right,
            list: list.getBoundingClientRect().right,
            hidden: row.scrollWidth - row.clientWidth,
          };
        })()`,
        'the folder tabs',
      );
      assert(edges.tab <= edges.list && edges.hidden <= 0, `last tab ends at ${edges.tab}, the list at ${edges.list}; ${edges.hidden} px of the tabs hidden`);
    });

    await check(`${width} px: the search field with text shows one clear control`, async () => {
      // Typed into the focused field, where the engine shows its own control.
      await page.evaluate(`(() => {
        const input = document.querySelector('.chat-list-pane .search input');
        input.focus();
        __type(input, 'Bak');
      })()`);
      try {
        await until(page, `!!document.querySelector('.chat-list-pane .search-clear')`, "the page's clear button");
        const engine = await drawnEngineCancelButtons(page);
        const own = await page.evaluate(`document.querySelectorAll('.chat-list-pane .search-clear').length`);
        assert(own + engine === 1, `clear controls: the page's ${own}, the engine's ${engine}`);
      } finally {
        await click(page, '.chat-list-pane .search-clear');
      }
    });

    await openChat(page, 'Bakyt Osmonov');
    await check(`${width} px: a picture's bubble is no wider than the picture and the bubble's padding`, async () => {
      await until(page, `document.querySelector('.feed .media-tile img')?.complete`, 'the picture in the feed');
      const sizes = await measure(
        page,
        '.feed .media-tile',
        `(() => {
          const bubble = el.closest('.bubble');
          const style = getComputedStyle(bubble);
          const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
          return { bubble: bubble.getBoundingClientRect().width, picture: el.getBoundingClientRect().width, padding };
        })()`,
        'the picture',
      );
      assert(sizes.picture > 100, `the picture is ${sizes.picture} px wide`);
      assert(sizes.bubble <= sizes.picture + sizes.padding + 1, `bubble ${sizes.bubble} px around a picture of ${sizes.picture} px (padding ${sizes.padding})`);
    });

    await check(`${width} px: a voice note's duration stays on one line`, async () => {
      const lines = await measure(
        page,
        '.feed .voice-time',
        `(() => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          return { text: el.textContent, lines: tops.size, fits: el.scrollWidth <= el.clientWidth };
        })()`,
        'the voice note',
      );
      assert(lines.text === '0:08' && lines.lines === 1 && lines.fits, `duration ${JSON.stringify(lines)}`);
    });

    await click(page, `.chat-head-actions .icon-btn:last-child`);
    await check(`${width} px: the Notifications row lies fully inside its card and the panel`, async () => {
      const edges = await measure(
        page,
        '.info-panel input.switch',
        `(() => {
          const row = el.closest('.item');
          const card = row.closest('.card');
          const panel = row.closest('.info-panel');
          const r = row.getBoundingClientRect();
          const c = card.getBoundingClientRect();
          const p = panel.getBoundingClientRect();
          const texts = [...row.querySelectorAll('.txt > *')].map((t) => t.getBoundingClientRect());
          return {
            row: [r.top, r.bottom], card: [c.top, c.bottom], panel: [p.left, p.right], rowSides: [r.left, r.right],
            textBottom: Math.max(...texts.map((t) => t.bottom)),
          };
        })()`,
        'the information panel',
      );
      const inside =
        edges.row[0] >= edges.card[0] && edges.row[1] <= edges.card[1] + 0.5 && edges.textBottom <= edges.row[1] &&
        edges.rowSides[0] >= edges.panel[0] && edges.rowSides[1] <= edges.panel[1];
      assert(inside, `row ${JSON.stringify(edges)}`);
    });
    await page.evaluate(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await until(page, `!document.querySelector('.info-panel')`, 'the information panel to close');
    await click(page, '.chat-back');
    await until(page, `!document.querySelector('.chat-head') || innerWidth > 760`, 'the chat list');
  }

  await check("the local variant's media viewer shows the seeded picture from the fake server", async () => {
    await page.send('Emulation.clearDeviceMetricsOverride');
    await openChat(page, 'Bakyt Osmonov');
    await until(page, `!!document.querySelector('.feed .media-tile img')`, 'the picture in the feed');
    await click(page, '.feed .media-tile img');
    await until(
      page,
      `document.querySelector('.media-viewer .mv-stage img')?.naturalWidth === 960`,
      'the full picture in the viewer',
    );
  });
  page.close();
}, () => stopShellAndServer(shell, server));
