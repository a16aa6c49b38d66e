// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../testing/reactRoot';
import { Toast, toastBottom } from './Toast';
import { showToast, ToastStore } from './toast-store';

const { host, render } = reactTestRoot();
afterEach(() => {
  act(() => ToastStore.setState({ text: '' }));
  vi.restoreAllMocks();
});

it.each<[string, number[], number]>([
  ['nothing to keep clear: its usual place', [], 28],
  ['a composer whose top is 100 px above the bottom: just above it', [700], 112],
  ['the highest of two areas counts', [700, 650], 162],
  ['an area lower than the usual place leaves it there', [790], 28],
  ['areas off screen or not laid out are ignored', [0, 900], 28],
])('%s', (_name, tops, bottom) => {
  expect(toastBottom(800, tops)).toBe(bottom);
});

it('a notice shown while a composer is on screen sits above its text, not over it', () => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute('data-toast-clear') ? ({ top: window.innerHeight - 80, height: 80 } as DOMRect) : ({ top: 0, height: 0 } as DOMRect);
  });
  render(
    <>
      <div className="composer" data-toast-clear />
      <Toast />
    </>,
  );
  act(() => showToast('Copied'));
  expect(host.querySelector<HTMLElement>('.toast')?.style.bottom).toBe('92px');
});
