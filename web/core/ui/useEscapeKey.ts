import { useEffect } from 'react';

/**
 * How an Escape listener stands among the page's others:
 * - `first`: before any other handler, and no later window listener sees the key (menus);
 * - `dialog`: before the page's handlers, which do not see the key; listeners on the window itself still do;
 * - `after`: after the focused element's own handlers (a context menu over the feed).
 */
export type EscapeOrder = 'first' | 'dialog' | 'after';

/** Escape closes the dialog or menu that uses this; the one place the page listens for it. */
export function useEscapeKey(onEscape: () => void, active = true, order: EscapeOrder = 'first'): void {
  useEffect(() => {
    if (!active) return;
    const capture = order !== 'after';
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (order === 'first') event.stopImmediatePropagation();
      else if (order === 'dialog') event.stopPropagation();
      onEscape();
    };
    window.addEventListener('keydown', onKey, capture);
    return () => window.removeEventListener('keydown', onKey, capture);
  }, [onEscape, active, order]);
}
