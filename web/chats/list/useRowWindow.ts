// The slice of a long list of equal-height rows that lies in or near the scrolled view: only those
// rows are rendered, with spacers above and below that keep the scroll height of the whole list.
import { useCallback, useLayoutEffect, useState, type RefObject } from 'react';

export const ROW_HEIGHT = 64;
const OVERSCAN = 8;
/** Rows rendered before the view has been measured (a tall window's worth). */
const FIRST_PAINT_ROWS = 24;

export interface RowWindow {
  first: number;
  last: number;
}

/** Rows [first, last) of `count` for a view of `height` px scrolled to `scrollTop`, rows starting at `rowsTop`. */
export function rowWindow(count: number, scrollTop: number, height: number, rowsTop: number, rowHeight = ROW_HEIGHT): RowWindow {
  const top = scrollTop - rowsTop;
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / rowHeight) + OVERSCAN);
  return { first: Math.min(first, last), last };
}

/**
 * Follows the scroll box and answers the rows to render; `rowsTop` is read from the element that
 * starts the rows (its offset inside the box) whenever `above` changes (a text naming what stands
 * above the rows). `reveal(index)` scrolls a row into view with the least movement.
 */
export function useRowWindow(box: RefObject<HTMLElement | null>, start: RefObject<HTMLElement | null>, count: number, above: string) {
  const [view, setView] = useState({ scrollTop: 0, height: FIRST_PAINT_ROWS * ROW_HEIGHT, rowsTop: 0 });

  const measure = useCallback(() => {
    const element = box.current;
    if (!element) return;
    const next = { scrollTop: element.scrollTop, height: element.clientHeight, rowsTop: start.current?.offsetTop ?? 0 };
    setView((v) => (v.scrollTop === next.scrollTop && v.height === next.height && v.rowsTop === next.rowsTop ? v : next));
  }, [box, start]);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    measure();
    element.addEventListener('scroll', measure, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    resized?.observe(element);
    return () => {
      element.removeEventListener('scroll', measure);
      resized?.disconnect();
    };
  }, [box, measure]);
  // The rows move down under an archive row or a heading without a scroll or a resize. Measuring
  // only then keeps a render from forcing a layout.
  useLayoutEffect(measure, [measure, above]);

  const reveal = useCallback(
    (index: number) => {
      const element = box.current;
      if (!element) return;
      const top = (start.current?.offsetTop ?? 0) + index * ROW_HEIGHT;
      if (top < element.scrollTop) element.scrollTop = top;
      else if (top + ROW_HEIGHT > element.scrollTop + element.clientHeight) element.scrollTop = top + ROW_HEIGHT - element.clientHeight;
    },
    [box, start],
  );

  return { ...rowWindow(count, view.scrollTop, view.height, view.rowsTop), reveal };
}
