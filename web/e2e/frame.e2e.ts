import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openPage, sessionJson, signInFromAnotherTab, startHarness, type Harness, type TestPage } from './harness';

let harness: Harness;
let current: TestPage | null = null;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.stop());
afterEach(async () => {
  // Every page must have stayed within the shell's policy and thrown nothing.
  const problems = current?.problems ?? [];
  await current?.context.close();
  current = null;
  expect(problems).toEqual([]);
});

async function open(options: { desktop?: boolean } = {}) {
  current = await openPage(harness, options);
  return current.page;
}

const path = (url: string) => {
  const parsed = new URL(url);
  return parsed.pathname + parsed.search;
};

/** Seeds local storage before the client first runs (once per tab), then opens `at`. */
async function openWithStorage(entries: Record<string, string>, at: string, options = {}) {
  const page = await open(options);
  await page.addInitScript((items: Record<string, string>) => {
    if (sessionStorage.getItem('e2e.seeded')) return;
    sessionStorage.setItem('e2e.seeded', '1');
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, entries);
  await page.goto(at);
  return page;
}

describe('routes', () => {
  it('a chat address without a session returns to that address after login, once', async () => {
    const page = await open();
    await page.goto('/chat/c-42?m=17');
    await page.waitForURL('**/login');
    await page.locator('[data-page="login"]').waitFor();

    await signInFromAnotherTab(page);
    const messenger = page.locator('[data-page="messenger"]');
    await messenger.waitFor();
    expect(path(page.url())).toBe('/chat/c-42?m=17');
    expect(await messenger.getAttribute('data-chat-id')).toBe('c-42');
    expect(await messenger.getAttribute('data-jump-seq')).toBe('17');

    // Signed in, /login redirects at once to "/" (the entry was consumed) and leaves no history.
    await page.goto('/login');
    await page.waitForURL((url) => url.pathname === '/');
    await page.goBack();
    expect(path(page.url())).toBe('/chat/c-42?m=17');
  });

  it('"/" without a session leads to /login and stores no return path', async () => {
    const page = await open();
    await page.goto('/');
    await page.waitForURL('**/login');
    expect(await page.evaluate(() => sessionStorage.getItem('velmor.after_login'))).toBeNull();
  });

  it('a foreign stored return path leads to "/"', async () => {
    const page = await open();
    await page.goto('/login');
    await page.evaluate(() => sessionStorage.setItem('velmor.after_login', '//evil.example/x'));
    await signInFromAnotherTab(page);
    await page.locator('[data-page="messenger"]').waitFor();
    expect(path(page.url())).toBe('/');
  });

  it('session routes keep the messenger mounted; unknown paths go to "/"', async () => {
    const page = await openWithStorage({ 'velmor.session': sessionJson() }, '/j/INVITE1');
    const messenger = page.locator('[data-page="messenger"]');
    await messenger.waitFor();
    expect(await messenger.getAttribute('data-invite-code')).toBe('INVITE1');
    await page.evaluate(() => {
      document.querySelector('[data-page="messenger"]')!.setAttribute('data-marker', 'kept');
      history.pushState(null, '', '/chat/c-9');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.locator('[data-page="messenger"][data-chat-id="c-9"]').waitFor();
    expect(await messenger.getAttribute('data-marker')).toBe('kept');

    await page.goto('/no/such/page');
    await page.waitForURL((url) => url.pathname === '/');
    await messenger.waitFor();
  });

  it('a work account without a session is left for the personal account', async () => {
    // Added by the personal user signed in here.
    const accounts = JSON.stringify({
      active: 'acme',
      work: [{ id: 'acme', serverUrl: 'https://acme.example', name: 'Acme', owner: JSON.parse(sessionJson()).userId }],
    });
    const page = await openWithStorage(
      { 'velmor.session': sessionJson(), 'velmor.accounts': accounts, 'velmor.work.acme.draft.c1': 'hi', 'velmor.locale': 'en' },
      '/login',
    );
    await page.waitForURL((url) => url.pathname === '/');
    await page.locator('[data-page="messenger"]').waitFor();
    const state = await page.evaluate(() => ({
      accounts: JSON.parse(localStorage.getItem('velmor.accounts') ?? 'null'),
      draft: localStorage.getItem('velmor.work.acme.draft.c1'),
      notice: sessionStorage.getItem('velmor.account_notice'),
    }));
    expect(state).toEqual({ accounts: { active: 'personal', work: [] }, draft: null, notice: null });
  });
});

describe('start-up', () => {
  it('language and theme attributes are in place before the first render', async () => {
    const page = await open();
    await page.addInitScript(() => {
      localStorage.setItem('velmor.locale', 'ru');
      localStorage.setItem('velmor.theme', 'dark');
      new MutationObserver((_, observer) => {
        const root = document.getElementById('root');
        if (!root || root.childElementCount === 0) return;
        const html = document.documentElement;
        (window as unknown as { __firstRender: unknown }).__firstRender = {
          lang: html.lang,
          theme: html.getAttribute('data-theme'),
          mode: html.getAttribute('data-theme-mode'),
        };
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto('/login');
    await page.locator('[data-page="login"]').waitFor();
    expect(await page.evaluate(() => (window as unknown as { __firstRender: unknown }).__firstRender)).toEqual({
      lang: 'ru',
      theme: 'dark',
      mode: 'dark',
    });
  });

  it('the language and theme controls change the document and are kept', async () => {
    const page = await open();
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto('/login');
    await page.locator('[data-page="login"]').waitFor();
    const html = page.locator('html');
    expect(await html.getAttribute('lang')).toBe('ky');

    await page.getByRole('radio', { name: 'EN' }).click();
    await page.getByRole('heading', { name: 'Log in by QR code' }).waitFor();
    expect(await html.getAttribute('lang')).toBe('en');
    expect(await html.getAttribute('data-theme')).toBe('light');
    await page.getByRole('button', { name: 'Dark theme' }).click();
    expect(await html.getAttribute('data-theme')).toBe('dark');

    await page.reload();
    await page.locator('[data-page="login"]').waitFor();
    expect(await html.getAttribute('lang')).toBe('en');
    expect(await html.getAttribute('data-theme-mode')).toBe('dark');
    await page.getByRole('button', { name: 'Light theme' }).click();
    expect(await html.getAttribute('data-theme')).toBe('light');
  });

  it.each([
    [false, false],
    [true, true],
  ])('with the shell bridge %s the document has the desktop class: %s', async (desktop, expected) => {
    const page = await open({ desktop });
    await page.goto('/login');
    await page.locator('[data-page="login"]').waitFor();
    expect(await page.evaluate(() => document.documentElement.classList.contains('desktop'))).toBe(expected);
  });
});

describe('error screen', () => {
  it('a page module that cannot be fetched shows the error screen, whose button reloads', async () => {
    const page = await open();
    await page.route(/\/assets\/LoginPage-[^/]+\.js$/, (route) => route.abort());
    const consoleErrors: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    await page.goto('/login');
    const screen = page.getByTestId('error-screen');
    await screen.waitFor();
    expect(consoleErrors.some((text) => text.startsWith('render error'))).toBe(true);
    expect(await screen.locator('h1').textContent()).not.toBe('');

    await page.unroute(/\/assets\/LoginPage-[^/]+\.js$/);
    await screen.locator('button.btn-primary').click();
    await page.locator('[data-page="login"]').waitFor();
    expect(path(page.url())).toBe('/login');
  });
});
