// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../testing/reactRoot';
import { ThemeStore } from '../theme/theme-store';
import { Avatar } from './Avatar';
import { ConfirmDialog } from './ConfirmDialog';
import { ask, ConfirmStore } from './confirm-store';
import { MediaViewer } from './MediaViewer';
import { MediaViewerStore, type MediaItem } from './media-viewer-store';

afterEach(() => {
  act(() => MediaViewerStore.getState().close());
  ConfirmStore.getState().answer(false);
});
const { host, render } = reactTestRoot();

function key(name: string) {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
}

function pointer(target: Element, type: 'pointerdown' | 'pointerup', x: number, pointerType = 'touch') {
  const event = new MouseEvent(type, { bubbles: true, clientX: x });
  Object.defineProperty(event, 'pointerType', { value: pointerType });
  Object.defineProperty(event, 'pointerId', { value: 1 });
  act(() => {
    target.dispatchEvent(event);
  });
}

const flush = () => act(async () => {});

describe('MediaViewer', () => {
  const items: MediaItem[] = [
    { src: 'https://m.example/1.jpg', name: 'one.jpg', caption: 'first' },
    { src: 'https://m.example/2.jpg', name: 'two.jpg' },
    { src: 'https://m.example/3.mp4', name: 'three.mp4', video: true },
  ];

  it('shows the item, its position, caption and the controls on each side', () => {
    render(<MediaViewer />);
    expect(host.innerHTML).toBe('');
    act(() => MediaViewerStore.getState().open(items, 0));
    expect(host.querySelector('img')!.getAttribute('src')).toBe('https://m.example/1.jpg');
    expect(host.querySelector('img')!.getAttribute('alt')).toBe('one.jpg');
    expect(host.querySelector('.mv-pos')!.textContent).toBe('1 / 3');
    expect(host.querySelector('.mv-caption')!.textContent).toBe('first');
    expect(host.querySelector('[aria-label="previous"]')).toBeNull();
    expect(host.querySelector('[aria-label="next"]')).not.toBeNull();
  });

  it('saves the shown item under its name through the download control', async () => {
    const fetch = vi.fn(async () => new Response('picture'));
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:velmor://velmor.localhost/1', revokeObjectURL: () => undefined }));
    const saved = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    render(<MediaViewer />);
    act(() => MediaViewerStore.getState().open(items, 0));
    act(() => (host.querySelector('button[aria-label="download"]') as HTMLButtonElement).click());
    await flush();
    expect(fetch).toHaveBeenCalledWith('https://m.example/1.jpg');
    expect(saved.mock.contexts.map((link) => (link as HTMLAnchorElement).download)).toEqual(['one.jpg']);
    vi.unstubAllGlobals();
    saved.mockRestore();
  });

  it('handles arrows and Escape before the page, and ignores a move past the ends', () => {
    const pageHandler = vi.fn();
    document.body.addEventListener('keydown', pageHandler);
    render(<MediaViewer />);
    act(() => MediaViewerStore.getState().open(items, 0));
    const left = key('ArrowLeft');
    expect(left.defaultPrevented).toBe(true);
    expect(MediaViewerStore.getState().index).toBe(0);
    key('ArrowRight');
    expect(MediaViewerStore.getState().index).toBe(1);
    expect(pageHandler).not.toHaveBeenCalled();
    const other = key('a');
    expect(other.defaultPrevented).toBe(false);
    expect(pageHandler).toHaveBeenCalledTimes(1);
    key('Escape');
    expect(MediaViewerStore.getState().items).toEqual([]);
    document.body.removeEventListener('keydown', pageHandler);
  });

  it('moves on a touch swipe of more than 60 px, not on 50 px or a mouse drag', () => {
    render(<MediaViewer />);
    act(() => MediaViewerStore.getState().open(items, 1));
    const stage = host.querySelector('.mv-stage')!;
    pointer(stage, 'pointerdown', 200);
    pointer(stage, 'pointerup', 150);
    expect(MediaViewerStore.getState().index).toBe(1);
    pointer(stage, 'pointerdown', 200, 'mouse');
    pointer(stage, 'pointerup', 100, 'mouse');
    expect(MediaViewerStore.getState().index).toBe(1);
    pointer(stage, 'pointerdown', 200);
    pointer(stage, 'pointerup', 120);
    expect(MediaViewerStore.getState().index).toBe(2);
    pointer(stage, 'pointerdown', 100, 'pen');
    pointer(stage, 'pointerup', 200, 'pen');
    expect(MediaViewerStore.getState().index).toBe(1);
  });

  it('drops a late load result and shows the image glyph when loading fails', async () => {
    let resolveFirst!: (url: string) => void;
    const slow: MediaItem = { name: 'slow', load: () => new Promise((r) => (resolveFirst = r)) };
    const broken: MediaItem = { name: 'broken', load: () => Promise.reject(new Error('gone')) };
    render(<MediaViewer />);
    act(() => MediaViewerStore.getState().open([slow, broken], 0));
    await flush();
    expect(host.querySelector('.spinner')).not.toBeNull();
    act(() => MediaViewerStore.getState().go(1));
    await flush();
    expect((host.querySelector('.mv-stage .ic') as HTMLElement).style.maskImage).toContain('/icons/image.svg');
    resolveFirst('https://m.example/late.jpg');
    await flush();
    expect(host.querySelector('img')).toBeNull();
  });

  it('never puts an unsafe address into src or href', async () => {
    const evil: MediaItem[] = [
      { src: 'javascript:alert(1)', name: 'x' },
      { name: 'y', load: async () => 'javascript:alert(2)' },
    ];
    render(<MediaViewer />);
    act(() => MediaViewerStore.getState().open(evil, 0));
    await flush();
    expect(host.innerHTML).not.toContain('javascript:');
    act(() => MediaViewerStore.getState().go(1));
    await flush();
    expect(host.innerHTML).not.toContain('javascript:');
    expect(host.querySelector('.mv-stage .ic')).not.toBeNull();
  });

  it('with saving blocked offers a button and no link, and blocks the picture menu', () => {
    const onSaveBlocked = vi.fn();
    render(<MediaViewer saveBlocked onSaveBlocked={onSaveBlocked} />);
    act(() => MediaViewerStore.getState().open(items, 0));
    expect(host.querySelector('a[download]')).toBeNull();
    act(() => (host.querySelector('button[aria-label="download"]') as HTMLButtonElement).click());
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => {
      host.querySelector('img')!.dispatchEvent(menu);
    });
    expect(menu.defaultPrevented).toBe(true);
    expect(onSaveBlocked).toHaveBeenCalledTimes(2);
    act(() => MediaViewerStore.getState().go(2));
    expect(host.querySelector('video')!.getAttribute('controlslist')).toBe('nodownload');
  });

  it('closes on a click on the empty stage and toggles zoom on a click on the picture', () => {
    render(<MediaViewer />);
    act(() => MediaViewerStore.getState().open(items, 0));
    act(() => host.querySelector('img')!.click());
    expect(host.querySelector('.mv-stage.zoomed')).not.toBeNull();
    act(() => (host.querySelector('.mv-stage') as HTMLElement).click());
    expect(MediaViewerStore.getState().items).toEqual([]);
  });
});

describe('ConfirmDialog', () => {
  it('shows the question, focuses the ok button and answers yes', async () => {
    render(<ConfirmDialog />);
    let answer: Promise<boolean>;
    act(() => {
      answer = ask({ title: 'Delete?', text: 'Really', ok: 'Delete', danger: true, icon: 'trash' });
    });
    const card = document.querySelector('.confirm-card')!;
    expect(card.classList.contains('danger')).toBe(true);
    expect(card.querySelector('h3')!.textContent).toBe('Delete?');
    expect(document.getElementById(card.getAttribute('aria-labelledby')!)!.textContent).toBe('Delete?');
    const ok = card.querySelector('.confirm-ok') as HTMLButtonElement;
    expect(document.activeElement).toBe(ok);
    act(() => ok.click());
    await expect(answer!).resolves.toBe(true);
    expect(document.querySelector('.confirm-card')).toBeNull();
  });

  it.each(['escape', 'backdrop', 'cancel'])('answers no on %s', async (how) => {
    render(<ConfirmDialog />);
    let answer: Promise<boolean>;
    act(() => {
      answer = ask({ title: 'Leave?', ok: 'Leave' });
    });
    if (how === 'escape') {
      const pageHandler = vi.fn();
      document.body.addEventListener('keydown', pageHandler);
      key('Escape');
      expect(pageHandler).not.toHaveBeenCalled();
      document.body.removeEventListener('keydown', pageHandler);
    } else if (how === 'backdrop') {
      act(() => {
        document.querySelector('.confirm-backdrop')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      });
    } else {
      act(() => (document.querySelector('.confirm-cancel') as HTMLButtonElement).click());
    }
    await expect(answer!).resolves.toBe(false);
  });

  it('ignores a mouse press inside the card', () => {
    render(<ConfirmDialog />);
    act(() => {
      void ask({ title: 'Stay?', ok: 'OK' });
    });
    act(() => {
      document.querySelector('.confirm-card h3')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(ConfirmStore.getState().current).not.toBeNull();
  });
});

describe('Avatar', () => {
  it('falls back from a failed photo to the default picture, and a new address tries again', () => {
    render(<Avatar url="https://m.example/p.jpg" seed="abc" />);
    const img = host.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('https://m.example/p.jpg');
    act(() => {
      img.dispatchEvent(new Event('error'));
    });
    expect(host.querySelector('img')!.getAttribute('src')).toBe('/avatars/bars_6.png');
    render(<Avatar url="https://m.example/q.jpg" seed="abc" />);
    expect(host.querySelector('img')!.getAttribute('src')).toBe('https://m.example/q.jpg');
  });

  it('draws a letter tile for non-persons in the current theme, "?" for a blank name', () => {
    ThemeStore.setState({ resolved: 'dark' });
    render(<Avatar seed="abc" name="  " person={false} size={100} online />);
    const tile = host.querySelector('.avatar-letter') as HTMLElement;
    expect(tile.textContent).toBe('?');
    expect(tile.style.background).toBe('rgb(193, 35, 82)'); // dark colour 2
    expect(tile.style.fontSize).toBe('43px');
    expect(host.querySelector('.avatar-online')).not.toBeNull();
    act(() => ThemeStore.setState({ resolved: 'light' }));
  });

  it('ignores an unsafe photo address', () => {
    render(<Avatar url="javascript:alert(1)" seed="" />);
    expect(host.querySelector('img')!.getAttribute('src')).toBe('/avatars/bars_2.png');
  });
});
