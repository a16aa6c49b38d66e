// One React root per test for the jsdom unit tests, so each file does not set it up by hand.
// For tests only: product code never imports this.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

// Tells React that updates run inside act(), so it flushes them there and warns about any that escape.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface ReactTestRoot {
  /** The element the tree renders into: the same one for every test, in the page only while a test runs. */
  readonly host: HTMLDivElement;
  /** Renders (or re-renders) the tree inside a synchronous act(). */
  render(node: ReactNode): void;
  /** Renders inside an async act(): the promises the render starts settle before it resolves. */
  renderAsync(node: ReactNode): Promise<void>;
  /** Unmounts the tree mid-test, as when its page closes. */
  unmount(): void;
  /** Unmounts the tree and opens a fresh root on the same host, as when the page is opened again. */
  remount(): void;
}

/**
 * Registers the hooks that give every test of the file (or of the describe block it is called in) a
 * fresh root on an attached host, and unmount it after the test. Call it after the file's own
 * afterEach hooks: vitest runs those last-registered first, so the tree unmounts before the file's
 * clean-up resets stores the tree still reads or empties the page under its portals.
 */
export function reactTestRoot(): ReactTestRoot {
  const host = document.createElement('div');
  let root: Root | null = null;

  const unmount = () => {
    const mounted = root;
    root = null;
    if (mounted) act(() => mounted.unmount());
  };
  const current = (): Root => {
    if (!root) throw new Error('no React root: render inside a test, and call remount() after unmount()');
    return root;
  };

  beforeEach(() => {
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    unmount();
    host.replaceChildren();
    host.remove();
  });

  return {
    host,
    render: (node) => {
      act(() => current().render(node));
    },
    renderAsync: (node) => act(async () => current().render(node)),
    unmount,
    remount: () => {
      unmount();
      root = createRoot(host);
    },
  };
}
