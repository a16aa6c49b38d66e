// The call screen's notices: each shows once, also in later calls, whose notice count starts at zero again.
import { act } from 'react';
import { afterEach, beforeAll, expect, it } from 'vitest';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { INITIAL_CALL_STATE, useCallState, type CallState } from '../controller/callState';
import { useCallUi } from './callUiStore';

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./CallLayer'), 60_000);
afterEach(() => useCallState.setState({ ...INITIAL_CALL_STATE }, true));
const { host, renderAsync } = reactTestRoot();

const toast = () => host.querySelector('.call-toast')?.textContent ?? null;
const set = (partial: Partial<CallState>) => act(() => useCallState.setState(partial));
const newCall = (callId: string) =>
  act(() => useCallState.setState({ ...INITIAL_CALL_STATE, phase: 'active', callId, chatId: 'chat-1', startedAt: Date.now() }, true));

it('a declined video request shows its notice in each call, once', async () => {
  const [{ CallLayer }, { LocaleStore }] = await Promise.all([import('./CallLayer'), import('../../core/i18n')]);
  LocaleStore.getState().setLocale('en');
  await newCall('call-1');
  await renderAsync(<CallLayer />);
  await set({ notice: 'videoDeclined', noticeSeq: 1 });
  expect(toast()).toBe('Video declined');
  // Minimized and restored: not again.
  await act(() => useCallUi.getState().set({ minimized: true }));
  await act(() => useCallUi.getState().set({ minimized: false }));
  expect(host.querySelector('[role="dialog"]')).not.toBeNull();
  expect(toast()).toBeNull();

  await set({ phase: 'ended', endReason: 'hangup' });
  await act(() => useCallState.setState({ ...INITIAL_CALL_STATE }, true));
  expect(host.textContent).toBe('');

  await newCall('call-2');
  expect(toast()).toBeNull();
  await set({ notice: 'videoDeclined', noticeSeq: 1 });
  expect(toast()).toBe('Video declined');
});
