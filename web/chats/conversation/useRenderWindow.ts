// Which loaded messages the feed renders: on opening, the newest ones (and the first unread);
// the older loaded ones follow a chunk per idle moment, so a chat with a long loaded history
// opens as fast as a short one.
import { useEffect, useState } from 'react';
import type { TimelineItem } from '../../session';
import { initialRenderStart, RENDER_CHUNK } from './feedLayout';

const idle = (run: () => void): (() => void) => {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(run, { timeout: 200 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
};

export interface RenderWindow {
  /** Index of the first rendered message. */
  start: number;
  /** Renders every loaded message from now on. */
  renderAll(): void;
}

export function useRenderWindow(items: TimelineItem[], firstUnreadSeq: number): RenderWindow {
  // The key of the first rendered message: older pages merged above it stay unrendered until
  // the window grows over them; '' renders everything.
  const [firstKey, setFirstKey] = useState<string | undefined>(undefined);
  let start = 0;
  if (firstKey === undefined) {
    if (items.length > 0) {
      start = initialRenderStart(items, firstUnreadSeq);
      setFirstKey(start === 0 ? '' : items[start].key);
    }
  } else if (firstKey !== '') {
    start = Math.max(0, items.findIndex((item) => item.key === firstKey));
  }

  useEffect(() => {
    if (!firstKey) return;
    return idle(() => {
      const next = Math.max(0, start - RENDER_CHUNK);
      setFirstKey(next === 0 ? '' : items[next].key);
    });
  }, [firstKey, start, items]);

  return { start, renderAll: () => setFirstKey('') };
}
