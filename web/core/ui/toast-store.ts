import { create } from 'zustand';

export const TOAST_DURATION_MS = 3200;

interface ToastState {
  text: string;
}

export const ToastStore = create<ToastState>()(() => ({ text: '' }));

let clearTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows `text` in place of any toast on screen; it clears 3.2 s after the latest call. */
export function showToast(text: string): void {
  ToastStore.setState({ text });
  if (clearTimer !== undefined) clearTimeout(clearTimer);
  clearTimer = setTimeout(() => {
    clearTimer = undefined;
    ToastStore.setState({ text: '' });
  }, TOAST_DURATION_MS);
}
