// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../core/i18n';
import { reactTestRoot } from '../core/testing/reactRoot';
import { json, scriptFetch } from '../session/testing/scriptedFetch';
import { PhoneScreen } from './PhoneScreen';

beforeEach(() => {
  LocaleStore.getState().setLocale('en');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
const { host, render } = reactTestRoot();
beforeEach(() => render(<PhoneScreen onQr={() => undefined} />));

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const flush = () => act(async () => {});

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('country menu', () => {
  it('closes only on a choice or on its own button, not on Escape or a click outside', () => {
    act(() => $<HTMLButtonElement>('.country-btn')!.click());
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    act(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect($('[role="listbox"]')).not.toBeNull();
    act(() => $<HTMLButtonElement>('.country-btn')!.click());
    expect($('[role="listbox"]')).toBeNull();
  });

  it('a click inside the menu chooses and keeps only as many digits as the new country takes', () => {
    act(() => $<HTMLButtonElement>('.country-btn')!.click());
    act(() => host.querySelectorAll<HTMLElement>('[role="option"]')[1].click()); // Kazakhstan, 10 digits
    type($<HTMLInputElement>('.phone-input')!, '7012345678');
    act(() => $<HTMLButtonElement>('.country-btn')!.click());
    act(() => host.querySelectorAll<HTMLElement>('[role="option"]')[2].click()); // Uzbekistan, 9 digits
    expect($<HTMLInputElement>('.phone-input')!.value).toBe('70 123 45 67');
    expect($<HTMLButtonElement>('.auth-next')!.disabled).toBe(false);
  });
});

describe('code screen', () => {
  async function toCodeScreen(reply: Response) {
    scriptFetch(reply);
    type($<HTMLInputElement>('.phone-input')!, '+996 555 123 456');
    await act(async () => $<HTMLFormElement>('form')!.requestSubmit());
    await flush();
  }

  it('a resend is disabled while it runs; its failure shows on the code screen, not only after going back', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    await toCodeScreen(json(200, { channel: 'whatsapp', code_length: 6 }));
    expect(host.querySelectorAll('.code-cell')).toHaveLength(6);
    vi.setSystemTime(Date.now() + 21_000);
    scriptFetch(json(429, { error: 'rate_limited', retry_after: 90 }));
    render(<PhoneScreen onQr={() => undefined} />); // the clock tick, by hand
    const resend = $<HTMLButtonElement>('.auth-resend')!;
    expect(resend.disabled).toBe(false);
    act(() => resend.click());
    expect($<HTMLButtonElement>('.auth-resend')!.disabled).toBe(true);
    await flush();
    expect($<HTMLButtonElement>('.auth-resend')!.disabled).toBe(false);
    expect($('.code-screen .auth-error')!.textContent).toBe('Too many code requests. Try again in 1:30');

    // Going back shows the same error on the phone screen.
    await act(async () => $<HTMLButtonElement>('.auth-back')!.click());
    expect($('.phone-screen .auth-error')!.textContent).toBe('Too many code requests. Try again in 1:30');
  });

  it('a wrong code empties the cells, says so and focuses the first cell', async () => {
    await toCodeScreen(json(200, { channel: 'sms', code_length: 4 }));
    expect($('.auth-pill')!.textContent).toBe('Code sent via SMS');
    scriptFetch(json(401, { error: 'invalid_code' }));
    const cells = host.querySelectorAll<HTMLInputElement>('.code-cell');
    type(cells[0], '1234');
    await flush();
    expect(Array.from(cells, (cell) => cell.value)).toEqual(['', '', '', '']);
    expect($('.code-screen .auth-error')!.textContent).toBe('Wrong code');
    await act(async () => new Promise((resolve) => setTimeout(resolve)));
    expect(document.activeElement).toBe(cells[0]);
  });
});
