// Login journeys against the fake messaging server, in Debian's Chromium.
import type { BrowserContextOptions } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { control, openLivePage, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

let harness: LiveHarness;
let current: LivePage | null = null;

beforeAll(async () => {
  harness = await startLiveHarness();
}, 60_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  const problems = current?.problems ?? [];
  await current?.context.close();
  current = null;
  harness.server.controls.clearRest();
  expect(problems).toEqual([]);
});

async function open(path: string, context?: BrowserContextOptions) {
  current = await openLivePage(harness, { context });
  await current.page.goto(path);
  return current.page;
}

interface QrList {
  sessions: Array<{ id: string; status: string }>;
}
const qrSessions = async () => ((await control(harness, 'GET', '/test/qr')) as QrList).sessions;

/** Waits until the server has made `count` QR sessions and answers the last one. */
async function nthQrSession(count: number): Promise<string> {
  for (let tries = 0; tries < 200; tries++) {
    const sessions = await qrSessions();
    if (sessions.length >= count) return sessions[count - 1].id;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no QR session number ${count}`);
}

describe('phone login', () => {
  it('a pasted full number, a code pasted into a middle cell, automatic verification, the messenger frame', async () => {
    await control(harness, 'POST', '/test/auth/settings', { code_length: 6, fixed_code: '' });
    const page = await open('/login');
    await page.getByRole('button', { name: 'Log in by phone number' }).click();
    const input = page.locator('.phone-input');
    await input.focus();
    await page.keyboard.insertText('+996 555 123 456');
    expect(await input.inputValue()).toBe('555 123 456');
    await page.getByRole('button', { name: 'Next' }).click();

    const cells = page.locator('.code-cell');
    await page.locator('.code-screen').waitFor();
    expect(await cells.count()).toBe(6);
    expect(await page.locator('.auth-pill').textContent()).toBe('Code sent via WhatsApp');
    const { code } = (await control(harness, 'GET', '/test/otp?phone=%2B996555123456')) as { code: string };

    await cells.nth(2).evaluate((cell, text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      cell.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, `${code.slice(0, 3)}-${code.slice(3)}`);

    await page.locator('[data-page="messenger"] nav.rail').waitFor();
    expect(new URL(page.url()).pathname).toBe('/');
    await page.getByRole('heading', { name: 'Velmor Web' }).waitFor();
    expect(await page.title()).toBe('Velmor Web');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.session') ?? 'null'));
    expect(stored.access).toEqual(expect.any(String));
    // A phone login makes no history link.
    expect(await page.evaluate(async () => (await indexedDB.databases()).map((db) => db.name))).not.toContain(
      'velmor-link',
    );
  });

  it('a 429 on verification locks the cells with a countdown, then opens them again', async () => {
    await control(harness, 'POST', '/test/auth/settings', { code_length: 4, fixed_code: '' });
    const page = await open('/login');
    await page.getByRole('button', { name: 'Log in by phone number' }).click();
    await page.locator('.phone-input').fill('700123456');
    await page.keyboard.press('Enter');
    await page.locator('.code-screen').waitFor();
    harness.server.controls.rateLimitRest('POST', '/v1/auth/otp/verify', 3);

    await page.locator('.code-cell').first().focus();
    await page.keyboard.type('1111');
    const error = page.locator('.code-screen .auth-error');
    await page.waitForFunction(() => document.querySelector('.code-screen .auth-error')?.textContent !== '');
    expect(await error.textContent()).toMatch(/^Too many incorrect codes\. Try again in 0:0[23]$/);
    expect(await page.locator('.code-cell').first().isDisabled()).toBe(true);
    await page.waitForFunction(() => document.querySelector('.code-screen .auth-error')?.textContent?.endsWith('0:01'));
    await page.waitForFunction(() => !(document.querySelector('.code-cell') as HTMLInputElement).disabled);
    expect(await error.textContent()).toBe('');
  });
});

describe('QR login', () => {
  it('a narrow touch screen opens on the phone login, a wide one on the QR code', async () => {
    const phone = await open('/login', { viewport: { width: 390, height: 800 }, hasTouch: true, isMobile: true });
    await phone.locator('.phone-input').waitFor();
    expect(await phone.locator('.qr-screen').count()).toBe(0);
    expect(current!.problems).toEqual([]);
    await current!.context.close();
    const wide = await open('/login', { viewport: { width: 1280, height: 800 } });
    await wide.locator('.qr-screen').waitFor();
  });

  it('scanned shows the veil, approval signs in and keeps the link key', async () => {
    const page = await open('/login');
    const tile = page.locator('.qr-tile[data-qr^="velmor://login"]');
    await tile.waitFor();
    expect(await tile.getAttribute('data-qr')).toMatch(/&k=[A-Za-z0-9_-]{44}$/);
    const id = (await qrSessions()).at(-1)!.id;

    await control(harness, 'POST', `/test/qr/${id}/scanned`);
    await page.getByText('Confirm the login on your phone').waitFor();

    await control(harness, 'POST', `/test/qr/${id}/approved`);
    await page.locator('[data-page="messenger"]').waitFor();
    const link = await page.waitForFunction(async () => {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const request = indexedDB.open('velmor-link');
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      try {
        if (!db.objectStoreNames.contains('keys')) return null;
        const record = await new Promise<{ pub: Uint8Array; priv: CryptoKey } | undefined>((resolve) => {
          const request = db.transaction('keys').objectStore('keys').get('link');
          request.onsuccess = () => resolve(request.result);
        });
        return record ? { pub: record.pub.length, extractable: record.priv.extractable } : null;
      } finally {
        db.close();
      }
    });
    expect(await link.jsonValue()).toEqual({ pub: 65, extractable: false });
  });

  it('seven expiries in a row end in the stale veil; nothing more is asked until the refresh', async () => {
    const before = (await qrSessions()).length;
    const page = await open('/login');
    for (let n = 1; n <= 7; n++) {
      const id = await nthQrSession(before + n);
      await control(harness, 'POST', `/test/qr/${id}/expired`);
    }
    await page.getByText('The QR code has expired').waitFor();
    await page.waitForTimeout(3_500);
    expect((await qrSessions()).length).toBe(before + 7);

    await page.getByRole('button', { name: 'Refresh QR code' }).click();
    await nthQrSession(before + 8);
    await page.locator('.qr-frame.phase-pending').waitFor();
  }, 40_000);
});
