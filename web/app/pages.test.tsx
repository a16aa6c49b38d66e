// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../core/testing/reactRoot';
import { ErrorBoundary } from './ErrorBoundary';
import { pageOnDemand } from './pages';

afterEach(() => {
  document.body.innerHTML = '';
});
const { host, renderAsync, unmount } = reactTestRoot();

it.each([
  ['arrives: the page replaces the spinner', true, '[data-testid="page"]'],
  ['fails to load: the error screen replaces the spinner', false, '[data-testid="error-screen"]'],
])('a page whose module %s', async (_name, loads, shown) => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  let settle!: () => void;
  const module = new Promise<{ default: () => React.JSX.Element }>((resolve, reject) => {
    settle = () => (loads ? resolve({ default: () => <p data-testid="page">page</p> }) : reject(new Error('chunk')));
  });
  const load = vi.fn(() => module);
  const Page = pageOnDemand(load);
  await renderAsync(<ErrorBoundary><Page /></ErrorBoundary>);
  expect(host.querySelector('[data-testid="page-spinner"]')).not.toBeNull();
  await act(async () => settle());
  expect(host.querySelector('[data-testid="page-spinner"]')).toBeNull();
  expect(host.querySelector(shown)).not.toBeNull();
  // The module is fetched once, however often the page renders.
  await renderAsync(<ErrorBoundary><Page /></ErrorBoundary>);
  expect(load).toHaveBeenCalledTimes(1);
  unmount();
  vi.restoreAllMocks();
});
