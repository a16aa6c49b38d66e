// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';
import { pageOnDemand } from './pages';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = '';
});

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
  const host = document.body.appendChild(document.createElement('div'));
  const root = createRoot(host);
  await act(async () => root.render(<ErrorBoundary><Page /></ErrorBoundary>));
  expect(host.querySelector('[data-testid="page-spinner"]')).not.toBeNull();
  await act(async () => settle());
  expect(host.querySelector('[data-testid="page-spinner"]')).toBeNull();
  expect(host.querySelector(shown)).not.toBeNull();
  // The module is fetched once, however often the page renders.
  await act(async () => root.render(<ErrorBoundary><Page /></ErrorBoundary>));
  expect(load).toHaveBeenCalledTimes(1);
  act(() => root.unmount());
  vi.restoreAllMocks();
});
