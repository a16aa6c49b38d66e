// The messenger's layout in the program's own web engine, measured at the window's minimum width
// (760 px), at 1200 px and at full HD: a picture's bubble is as wide as the picture, a voice note's
// duration stays on one line, the information panel's Notifications row is not cut off, the last
// folder tab can be reached inside the list, and the search field shows one clear control. Then,
// with a video, a file, a reply and enough texts sent into the chat to make it scroll, the
// conversation as a whole at 760, 780, 800, 1200 (with the information panel) and 1920 px: the
// page never overflows, the header and the composer stay in the window, nothing runs under the
// panel and one control closes it; and the settings' drop-down lists use the page's font. Logged
// in by phone against the fake server's seeded world (main.ts --seed), whose picture the local
// variant's media viewer also shows.
//
//   node --experimental-websocket layout.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { connectToPage } from './cdp.mjs';
import { assert, check, journey } from './checks.mjs';
import { phoneLogin, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';
import { sendFile, sendReply, sendText, sendVideo } from './composer_sends.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9372;
const SEEDED_NUMBER = '555123456'; // the seeded user's national digits (tests/server/localWorld.ts)
// The conversation's frame: the narrowest widths (single pane up to 760 px), the panel beside the
// chat, and full HD.
const FRAME_SIZES = [
  { width: 760, height: 800 },
  { width: 780, height: 800 },
  { width: 800, height: 800 },
  { width: 1200, height: 900, panel: true },
  { width: 1920, height: 1080 },
];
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

/**
 * The seeded chat with Bakyt gets, besides its picture and voice note, a video, a file, a reply and
 * enough texts to scroll, all sent through the composer.
 */
async function fillConversation(page) {
  await page.send('Emulation.setDeviceMetricsOverride', { width: 1200, height: 900, deviceScaleFactor: 1, mobile: false });
  await openChat(page, 'Bakyt Osmonov');
  await sendVideo(page);
  await sendFile(page, 'weekend-plan.pdf');
  await sendReply(page, '.feed .media-tile img', 'What a view! Which pass was it?');
  for (let i = 1; i <= 12; i++) await sendText(page, `Line ${i} of the trip notes`);
  const feed = await page.evaluate(`(() => { const feed = document.querySelector('.feed'); return [feed.scrollHeight, feed.clientHeight]; })()`);
  assert(feed[0] > feed[1] + 200, `a feed that scrolls: ${feed[0]} px of content in ${feed[1]} px`);
}

/**
 * Where the frame leaves the window at one size: every box from the document down to the open
 * chat's header and composer must hold to the window (only the feed and the panels scroll inside
 * themselves), and with the information panel open nothing of the conversation runs under it and
 * one control closes it.
 */
const FRAME_FACTS = `(() => {
  const vw = innerWidth;
  const vh = innerHeight;
  const label = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.classList.length ? '.' + [...el.classList].join('.') : '');
  const frame = [document.documentElement, document.body, document.getElementById('root'),
    ...document.querySelectorAll('.app, .app > .main, .drop-zone, .chat-view, .chat-head, .composer')];
  const overflowing = frame
    .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
    .map((el) => label(el) + ' ' + el.scrollWidth + 'x' + el.scrollHeight + ' in ' + el.clientWidth + 'x' + el.clientHeight);
  const scrolled = frame.filter((el) => el.scrollTop !== 0 || el.scrollLeft !== 0).map(label);
  const outside = [...document.querySelectorAll('.chat-head, .chat-head h3, .chat-head-actions .icon-btn, .composer, .composer-line > *, .feed')]
    .filter((el) => el.getClientRects().length > 0)
    .map((el) => [label(el), el.getBoundingClientRect()])
    .filter(([, r]) => r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5)
    .map(([name, r]) => name + ' at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
  const panel = document.querySelector('.info-panel');
  let underPanel = [];
  let closers = 0;
  if (panel) {
    const edge = panel.getBoundingClientRect().left;
    underPanel = [...document.querySelectorAll('.app > .main, .drop-zone, .chat-view, .chat-head, .feed, .composer')]
      .filter((el) => el.getBoundingClientRect().right > edge + 0.5)
      .map((el) => label(el) + ' ends at ' + Math.round(el.getBoundingClientRect().right) + ', the panel starts at ' + Math.round(edge));
    // A control counts when it is drawn and the pointer reaches it at its centre.
    closers = [document.querySelector('.chat-head-actions .icon-btn:last-child'), panel.querySelector('.panel-head .icon-btn')]
      .filter((el) => {
        const r = el?.getBoundingClientRect();
        if (!r || r.width === 0 || r.height === 0) return false;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && el.contains(hit);
      }).length;
  }
  return { overflowing, scrolled, outside, underPanel, closers, panel: !!panel };
})()`;

async function checkFrame(page, { width, height, panel }) {
  await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  await until(page, `innerWidth === ${width} && innerHeight === ${height}`, `a ${width} x ${height} px page`);
  if (panel) {
    await click(page, '.chat-head-actions .icon-btn:last-child');
    await until(page, `!!document.querySelector('.info-panel')`, 'the information panel');
  }
  // Media that finish loading change the feed's height: measure once it holds still.
  await until(page, `[...document.querySelectorAll('.feed img')].every((img) => img.complete)`, 'the pictures of the feed');
  const facts = await page.evaluate(FRAME_FACTS);
  const name = `${width} x ${height} px${panel ? ' with the information panel' : ''}`;
  await check(`${name}: the page neither scrolls nor overflows as a whole`, async () => {
    assert(facts.overflowing.length === 0 && facts.scrolled.length === 0, `overflowing: ${facts.overflowing.join('; ')}; scrolled: ${facts.scrolled.join('; ')}`);
  });
  await check(`${name}: the chat's header, feed and composer lie inside the window`, async () => {
    assert(facts.outside.length === 0, facts.outside.join('; '));
  });
  if (panel) {
    await check(`${name}: nothing of the conversation runs under the panel`, async () => {
      assert(facts.underPanel.length === 0, facts.underPanel.join('; '));
    });
    await check(`${name}: one control closes the panel`, async () => {
      assert(facts.closers === 1, `${facts.closers} controls close the panel`);
    });
    await click(page, '.info-panel .panel-head .icon-btn');
    await until(page, `!document.querySelector('.info-panel')`, 'the information panel to close');
  }
}

/** The settings' drop-down lists are drawn in the page's font, like the rest of the settings. */
async function checkSelectFont(page) {
  await check("the settings' drop-down lists use the page's font", async () => {
    await click(page, '.rail-menu');
    const fonts = await measure(page, '.sidebar select', `[getComputedStyle(el).fontFamily, getComputedStyle(document.body).fontFamily]`, 'a drop-down list in the settings');
    assert(fonts[0] === fonts[1], `the list's font ${fonts[0]}, the page's ${fonts[1]}`);
    await click(page, '.rail-menu');
  });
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

  await fillConversation(page);
  for (const size of FRAME_SIZES) await checkFrame(page, size);
  await checkSelectFont(page);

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
