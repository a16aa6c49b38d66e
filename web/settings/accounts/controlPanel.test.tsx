// @vitest-environment-options {"url": "https://web-staging.velmor.test/"}
// On the staging web host, where a control panel exists: the add entries appear, up to the limit.
import { act } from 'react';
import { beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../../core/testing/reactRoot';

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./AccountsCard'), 60_000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});
const { host, renderAsync } = reactTestRoot();

async function render(workCount: number) {
  const work = Array.from({ length: workCount }, (_, i) => ({ id: `co${i}`, serverUrl: `https://co${i}.test`, name: `Co ${i}`, owner: 'me' }));
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work }));
  const [{ AccountSwitcher }, { AccountsCard }, session, i18n, ui] = await Promise.all([
    import('./AccountSwitcher'),
    import('./AccountsCard'),
    import('../../session'),
    import('../../core/i18n'),
    import('../../core/ui'),
  ]);
  i18n.LocaleStore.getState().setLocale('en');
  const onAdd = vi.fn();
  await renderAsync(
    <>
      <AccountSwitcher onAdd={onAdd} />
      <AccountsCard onAdd={onAdd} />
    </>,
  );
  const addRow = () => [...host.querySelectorAll<HTMLButtonElement>('.card button')].find((b) => b.textContent === 'Add a work account')!;
  return { onAdd, addRow, base: session.CONTROL_PANEL_BASE, toast: () => ui.ToastStore.getState().text };
}

it('with only the personal account the rail offers adding and the settings list it', async () => {
  const { onAdd, addRow, base } = await render(0);
  expect(base).toBe('https://panel-staging.velmor.test');
  host.querySelector<HTMLButtonElement>('.account-switcher [aria-label="Add a work account"]')!.click();
  addRow().click();
  expect(onAdd).toHaveBeenCalledTimes(2);
});

it('with five work accounts the add row only says the limit', async () => {
  const { onAdd, addRow, toast } = await render(5);
  expect(host.querySelector('.account-switcher [aria-label="Add a work account"]')).toBeNull();
  await act(async () => addRow().click());
  expect(onAdd).not.toHaveBeenCalled();
  expect(toast()).toBe('You can have up to 5 work accounts');
});
