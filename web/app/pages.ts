// The two page modules, each fetched (with its style sheet) the first time its route renders; the
// route shows the spinner until it is there. Not through React's lazy and Suspense: React holds a
// suspended page back until 300 ms after its fallback showed, and the messenger page, which paints
// the chat list from the offline snapshot, would show it that much later.
import { createElement, useEffect, useReducer, type ComponentType } from 'react';
import { FullSpinner } from './FullSpinner';

/** A page whose module is fetched on its first render; a module that fails to load reaches the error boundary. */
export function pageOnDemand(load: () => Promise<{ default: ComponentType }>): ComponentType {
  let Page: ComponentType | null = null;
  let failure: { error: unknown } | null = null;
  let fetching: Promise<void> | null = null;
  const fetchOnce = () =>
    (fetching ??= load().then(
      (module) => {
        Page = module.default;
      },
      (error: unknown) => {
        failure = { error };
      },
    ));
  return function PageOnDemand() {
    const [, arrived] = useReducer((n: number) => n + 1, 0);
    const pending = Page || failure ? null : fetchOnce();
    useEffect(() => {
      if (pending) void pending.then(arrived);
    }, [pending]);
    if (failure) throw failure.error;
    return Page ? createElement(Page) : createElement(FullSpinner);
  };
}

export const LoginPage = pageOnDemand(() => import('../login/LoginPage'));
export const MessengerPage = pageOnDemand(() => import('./messenger/MessengerPage'));
