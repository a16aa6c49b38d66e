import { useLayoutEffect, useState } from 'react';
import { ToastStore } from './toast-store';

/** The toast's usual distance from the bottom of the window, in px. */
export const TOAST_BOTTOM_PX = 28;
const GAP_PX = 12;

/**
 * The toast's distance from the bottom: its usual place, or just above the highest of the areas
 * it must not cover (the composer's text, say), given by their top edges in the viewport.
 */
export function toastBottom(viewportHeight: number, clearTops: number[]): number {
  const highest = Math.min(...clearTops.filter((top) => top > 0 && top < viewportHeight));
  return Number.isFinite(highest) ? Math.max(TOAST_BOTTOM_PX, viewportHeight - highest + GAP_PX) : TOAST_BOTTOM_PX;
}

/** The top edges of the laid-out areas marked `data-toast-clear`. */
function clearTops(): number[] {
  return [...document.querySelectorAll('[data-toast-clear]')]
    .map((el) => el.getBoundingClientRect())
    .filter((rect) => rect.height > 0)
    .map((rect) => rect.top);
}

/** Page-wide toast host; rendered once by the root component. */
export function Toast() {
  const text = ToastStore((s) => s.text);
  const [bottom, setBottom] = useState(TOAST_BOTTOM_PX);
  useLayoutEffect(() => {
    if (text) setBottom(toastBottom(window.innerHeight, clearTops()));
  }, [text]);
  if (!text) return null;
  return (
    <div className="toast" role="status" style={bottom === TOAST_BOTTOM_PX ? undefined : { bottom }}>
      {text}
    </div>
  );
}
