import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultAvatarUrl, letterColorIndex, avatarLetter } from './avatar-seed';
import { ask, ConfirmStore } from './confirm-store';
import { MediaViewerStore, openInGallery, type MediaItem } from './media-viewer-store';
import { safeMediaUrl, safeMediaUrlFor } from './safe-url';
import { showToast, ToastStore } from './toast-store';

describe('showToast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the latest text for 3200 ms after the latest call', () => {
    showToast('first');
    vi.advanceTimersByTime(3000);
    showToast('second');
    expect(ToastStore.getState().text).toBe('second');
    vi.advanceTimersByTime(3199);
    expect(ToastStore.getState().text).toBe('second');
    vi.advanceTimersByTime(1);
    expect(ToastStore.getState().text).toBe('');
  });
});

describe('ask', () => {
  it('answers a pending question "no" before showing the next one', async () => {
    const first = ask({ title: 'One?', ok: 'Yes' });
    const second = ask({ title: 'Two?', ok: 'Yes', danger: true });
    await expect(first).resolves.toBe(false);
    expect(ConfirmStore.getState().current).toMatchObject({ title: 'Two?', danger: true });
    ConfirmStore.getState().answer(true);
    await expect(second).resolves.toBe(true);
    expect(ConfirmStore.getState().current).toBeNull();
  });
});

describe('media viewer store', () => {
  const a: MediaItem = { src: 'blob:a', name: 'a' };
  const b: MediaItem = { src: 'blob:b', name: 'b' };
  const c: MediaItem = { src: 'blob:c', name: 'c' };
  beforeEach(() => MediaViewerStore.getState().close());

  it('clamps the index on open and moves only inside the list', () => {
    const { open, go } = MediaViewerStore.getState();
    open([a, b], 7);
    expect(MediaViewerStore.getState().index).toBe(1);
    go(1);
    expect(MediaViewerStore.getState().index).toBe(1);
    go(-1);
    go(-1);
    expect(MediaViewerStore.getState().index).toBe(0);
    open([a, b], -3);
    expect(MediaViewerStore.getState().index).toBe(0);
    MediaViewerStore.getState().close();
    expect(MediaViewerStore.getState()).toMatchObject({ items: [], index: 0 });
  });

  it.each([
    ['no gallery', undefined, [c], 0],
    ['a gallery of one', { items: [a], index: 0 }, [c], 0],
    ['a negative index', { items: [a, b], index: -1 }, [c], 0],
    ['an index past the end', { items: [a, b], index: 2 }, [c], 0],
    ['a gallery of two', { items: [a, b], index: 1 }, [a, c], 1],
  ])('openInGallery with %s', (_, gallery, items, index) => {
    openInGallery(c, gallery);
    expect(MediaViewerStore.getState()).toMatchObject({ items, index });
  });

  it('does not change the caller\'s gallery list', () => {
    const gallery = { items: [a, b], index: 0 };
    openInGallery(c, gallery);
    expect(gallery.items).toEqual([a, b]);
  });
});

describe('avatar seeds', () => {
  it.each([
    ['', '/avatars/bars_2.png', 0],
    ['abc', '/avatars/bars_6.png', 2],
  ])('seed %j', (seed, url, color) => {
    expect(defaultAvatarUrl(seed)).toBe(url);
    expect(letterColorIndex(seed)).toBe(color);
  });

  it('wraps the letter hash to signed 32 bits', () => {
    // Long seeds overflow; the index must stay in range and be stable.
    const seed = 'a-rather-long-user-id-0123456789abcdef';
    const index = letterColorIndex(seed);
    expect(index).toBeGreaterThanOrEqual(0);
    expect(index).toBeLessThan(8);
    let h = 0;
    for (const ch of seed) h = (h * 31 + ch.charCodeAt(0)) | 0;
    expect(index).toBe(Math.abs(h) % 8);
  });

  it.each([
    ['  ', '?'],
    ['', '?'],
    [' ana ', 'A'],
    ['ёлка', 'Ё'],
    ['😀 smile', '😀'],
  ])('letter of %j is %j', (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });
});

describe('safeMediaUrl', () => {
  it.each([
    ['https://media.example/a.jpg', 'https://media.example/a.jpg'],
    ['blob:https://app.example/1234', 'blob:https://app.example/1234'],
    ['javascript:alert(1)', undefined],
    ['JavaScript:alert(1)', undefined],
    [' javascript:alert(1)', undefined],
    ['data:text/html,<b>x</b>', undefined],
    ['http://media.example/a.jpg', undefined],
    ['/avatars/bars_1.png', undefined],
    ['', undefined],
    [null, undefined],
  ])('%j -> %j', (input, expected) => {
    expect(safeMediaUrl(input)).toBe(expected);
  });
});

describe('safeMediaUrlFor: the production build and the local variant', () => {
  const PRODUCTION = 'https://media.velmor.kg';
  const LOCAL = 'http://127.0.0.1:8787';
  const fromLocalServer = 'http://127.0.0.1:8787/media-download/a1?e=1&s=ff';
  it.each([
    [fromLocalServer, PRODUCTION, undefined],
    [fromLocalServer, LOCAL, fromLocalServer],
    [fromLocalServer, `${LOCAL}/`, fromLocalServer],
    ['http://127.0.0.1:9999/media-download/a1', LOCAL, undefined],
    ['http://localhost:8787/media-download/a1', LOCAL, undefined],
    ['http://media.velmor.kg/a.jpg', PRODUCTION, undefined],
    ['https://media.velmor.kg/a.jpg', PRODUCTION, 'https://media.velmor.kg/a.jpg'],
    ['https://media.velmor.kg/a.jpg', LOCAL, 'https://media.velmor.kg/a.jpg'],
    ['blob:http://127.0.0.1:8787/1234', LOCAL, 'blob:http://127.0.0.1:8787/1234'],
    ['javascript:alert(1)', LOCAL, undefined],
    ['data:image/png;base64,AAAA', LOCAL, undefined],
    ['/media-download/a1', LOCAL, undefined],
    [fromLocalServer, '', undefined],
  ])('%j with media host %j -> %j', (input, host, expected) => {
    expect(safeMediaUrlFor(input, host)).toBe(expected);
  });
});
