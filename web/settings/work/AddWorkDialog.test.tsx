// The dialog's states around the network steps (which are stood in for here): errors on the code
// form, and the pending sign-in that keeps asking through outages and stops on a final answer.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { WorkError } from './workErrors';

const ENTRY = { companyId: 'acme', name: 'Acme', logoUrl: '', serverUrl: 'https://work.acme.test', serverPubKey: 'K', status: 'active' };
const steps = vi.hoisted(() => ({ checkCompany: vi.fn(), confirmCompany: vi.fn(), finishAddWork: vi.fn() }));
vi.mock('./addWork', () => steps);

let polls: number;
let pollReplies: Array<number | 'network'>;

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./AddWorkDialog'), 60_000);

beforeEach(() => {
  vi.useFakeTimers();
  polls = 0;
  pollReplies = [];
  vi.stubGlobal('fetch', async () => {
    polls += 1;
    const reply = pollReplies.shift() ?? 202;
    if (reply === 'network') throw new TypeError('Failed to fetch');
    return new Response(JSON.stringify({ status: 'pending' }), { status: reply });
  });
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});
const { renderAsync, remount } = reactTestRoot();

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]')!;
const flush = () => act(async () => undefined);

async function render(onClose = vi.fn()) {
  const [{ AddWorkDialog }, { LocaleStore }] = await Promise.all([import('./AddWorkDialog'), import('../../core/i18n')]);
  LocaleStore.getState().setLocale('en');
  await renderAsync(<AddWorkDialog onClose={onClose} />);
  return onClose;
}

async function typeCode(text: string) {
  const input = dialog().querySelector('input')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const press = (label: RegExp) =>
  act(async () => {
    const button = [...dialog().querySelectorAll('button')].find((b) => label.test(b.textContent ?? ''))!;
    button.click();
  });

it('a failed check returns to the code form with its text; editing the code clears it', async () => {
  steps.checkCompany.mockRejectedValue(new WorkError('badIdentity'));
  await render();
  await typeCode('  https://x.test/work?code=ACME ');
  await press(/Continue/);
  await flush();
  expect(steps.checkCompany).toHaveBeenCalledWith('acme', expect.any(Function));
  expect(dialog().querySelector('[role="alert"]')!.textContent).toBe('The company server failed verification — connecting to it isn\'t safe');
  await typeCode('acme2');
  expect(dialog().querySelector('[role="alert"]')).toBeNull();
});

it.each([
  ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
  ['the backdrop', () => document.querySelector<HTMLElement>('.work-backdrop')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ['the close button', () => document.querySelector<HTMLElement>('.work-close')!.click()],
])('while a step waits for a server that never answers, %s closes the dialog', async (_how, closeBy) => {
  steps.checkCompany.mockImplementation((_code: string, onStep: (step: string) => void) => {
    onStep('checking');
    return new Promise(() => undefined);
  });
  const onClose = await render();
  await typeCode('acme');
  await press(/Continue/);
  expect(dialog().textContent).toContain('Checking the company…');
  await act(async () => closeBy());
  expect(onClose).toHaveBeenCalledTimes(1);
});

it('a pending sign-in polls every 5 s through outages and stops with the refusal on 410', async () => {
  steps.checkCompany.mockResolvedValue(ENTRY);
  steps.confirmCompany.mockResolvedValue({ kind: 'pending', requestId: 'r1', pollToken: 'p1' });
  await render();
  await typeCode('acme');
  await press(/Continue/);
  await flush();
  expect(dialog().textContent).toContain('Connect the Acme account?');
  await press(/^Connect$/);
  await flush();
  expect(dialog().dataset.state).toBe('pending');

  pollReplies = ['network', 503, 202, 410];
  await act(async () => vi.advanceTimersByTimeAsync(4_999));
  expect(polls).toBe(0);
  for (let expected = 1; expected <= 3; expected++) {
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(polls).toBe(expected);
    expect(dialog().dataset.state).toBe('pending');
  }
  await act(async () => vi.advanceTimersByTimeAsync(5_000));
  expect(dialog().dataset.state).toBe('failed');
  expect(dialog().textContent).toContain("Couldn't confirm your number — try again");
  await act(async () => vi.advanceTimersByTimeAsync(20_000));
  expect(polls).toBe(4);
});

/** The dialog with the code acme entered and its consent given; answers its close callback. */
async function consentGiven() {
  const onClose = await render();
  await typeCode('acme');
  await press(/Continue/);
  await flush();
  await press(/^Connect$/);
  await flush();
  return onClose;
}

it('an approved sign-in finishes with the tokens; closing while pending stops the polls', async () => {
  steps.checkCompany.mockResolvedValue(ENTRY);
  const tokens = { access_token: 'a', refresh_token: 'r', user_id: 'u' };
  steps.confirmCompany.mockResolvedValue({ kind: 'approved', tokens });
  // The page reloads into the account; or, during a call, it stays and the dialog closes.
  for (const reloads of [true, false]) {
    steps.finishAddWork.mockReturnValueOnce(reloads);
    const closed = await consentGiven();
    expect(steps.finishAddWork).toHaveBeenLastCalledWith(ENTRY, tokens);
    expect(closed).toHaveBeenCalledTimes(reloads ? 0 : 1);
    remount();
  }

  steps.confirmCompany.mockResolvedValueOnce({ kind: 'pending', requestId: 'r1', pollToken: 'p1' });
  const onClose = await consentGiven();
  await press(/^$/); // the close button (an icon)
  expect(onClose).toHaveBeenCalled();
  remount();
  await act(async () => vi.advanceTimersByTimeAsync(30_000));
  expect(polls).toBe(0);
});
