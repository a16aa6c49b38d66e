// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../i18n/locale-store';
import { saveFile } from './save-file';
import { ToastStore } from './toast-store';

/** The downloads the page started: address and name of every clicked link. */
let clicked: Array<{ href: string; name: string }>;
let made: Blob[];
let released: string[];

beforeEach(() => {
  LocaleStore.setState({ locale: 'en' });
  ToastStore.setState({ text: '' });
  clicked = [];
  made = [];
  released = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push({ href: this.href, name: this.download });
  });
  vi.stubGlobal('URL', Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      made.push(blob);
      return `blob:velmor://velmor.localhost/${made.length}`;
    },
    revokeObjectURL: (url: string) => released.push(url),
  }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('saveFile', () => {
  it('hands an address the page made to the download as it is', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    expect(await saveFile('blob:velmor://velmor.localhost/9', 'отчёт.pdf')).toBe(true);
    expect(clicked).toEqual([{ href: 'blob:velmor://velmor.localhost/9', name: 'отчёт.pdf' }]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('saves a file of the media host from its fetched bytes under its name, then lets them go', async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => new Response('the bytes'));
    vi.stubGlobal('fetch', fetch);
    expect(await saveFile('https://media.test/f1?sig=ab', 'report.txt')).toBe(true);
    expect(fetch).toHaveBeenCalledWith('https://media.test/f1?sig=ab');
    expect(await made[0].text()).toBe('the bytes');
    expect(clicked).toEqual([{ href: 'blob:velmor://velmor.localhost/1', name: 'report.txt' }]);
    expect(released).toEqual([]);
    vi.advanceTimersByTime(60_000);
    expect(released).toEqual(['blob:velmor://velmor.localhost/1']);
    expect(ToastStore.getState().text).toBe('');
  });

  it.each([
    ['a refusal of the media host', async () => new Response('gone', { status: 403 })],
    ['no network', async () => Promise.reject(new TypeError('network'))],
  ])('says so when the file cannot be had (%s) and saves nothing', async (_, answer) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    expect(await saveFile('https://media.test/f1', 'report.txt')).toBe(false);
    expect(clicked).toEqual([]);
    expect(ToastStore.getState().text).toBe('Something went wrong. Please try again');
  });
});
