// The calls tab keeps the missed-calls badge clear while it is shown.
import { act } from 'react';
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ChatSchema, ChatType, ContentType, SessionStore, useChatsStore, useTimelineStore, type Timeline, type TimelineItem } from '../../session';

const signIn = (userId: string) => SessionStore.setSession({ userId, access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });

const noon = new Date(2026, 4, 10, 12).getTime();

function missedCall(at: number): TimelineItem {
  const content = new TextEncoder().encode(JSON.stringify({ call_id: `c${at}` }));
  return { key: `s${at}`, seq: at, type: ContentType.CALL, content, senderId: 'peer', createdAt: at, deleted: false } as TimelineItem;
}
const showCalls = (...times: number[]) =>
  act(() => useTimelineStore.setState({ timelines: { a: { items: times.map(missedCall) } as unknown as Timeline } }));

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./CallsTab'), 60_000);
beforeEach(() => {
  signIn('me');
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(noon);
  useChatsStore.setState({ chats: { a: create(ChatSchema, { id: 'a', type: ChatType.GROUP, title: 'Family' }) } });
});
afterEach(() => {
  useTimelineStore.setState({ timelines: {} });
  vi.useRealTimers();
});
const { host, renderAsync } = reactTestRoot();

it('a missed call that joins a row of the shown log raises no badge', async () => {
  const [{ CallsTab }, { useMissedCallsCount }] = await Promise.all([import('./CallsTab'), import('./callLog')]);
  const Badge = () => <output>{useMissedCallsCount()}</output>;
  await showCalls(noon - 60_000);
  await renderAsync(
    <>
      <Badge />
      <CallsTab onOpenChat={() => undefined} />
    </>,
  );
  const badge = () => host.querySelector('output')!.textContent;
  expect(badge()).toBe('0');

  // Half a minute later another call of the chat goes unanswered, unanswered: the same row, now "(2)".
  vi.setSystemTime(noon + 30_000);
  await showCalls(noon - 60_000, noon + 30_000);
  expect(host.querySelector('.call-row .row-name')!.textContent).toBe('Family (2)');
  expect(badge()).toBe('0');
});

it.each([
  ['an hour ahead', 3_600_000],
  ['an hour behind', -3_600_000],
])('with the local clock %s, the badge counts exactly the missed calls the log has not shown', async (_name, skew) => {
  const [{ CallsTab }, { CallsSeenStore, useMissedCallsCount }] = await Promise.all([import('./CallsTab'), import('./callLog')]);
  CallsSeenStore.setState({ user: 'me', seenAt: 0 });
  const Badge = () => <output>{useMissedCallsCount()}</output>;
  const badge = () => host.querySelector('output')!.textContent;
  const calls = (timelines: Record<string, number[]>) =>
    act(() =>
      useTimelineStore.setState({
        timelines: Object.fromEntries(
          Object.entries(timelines).map(([chatId, times]) => [chatId, { items: times.map(missedCall) } as unknown as Timeline]),
        ),
      }),
    );
  useChatsStore.setState((s) => ({ chats: { ...s.chats, b: create(ChatSchema, { id: 'b', type: ChatType.GROUP, title: 'Work' }) } }));
  vi.setSystemTime(noon + skew);
  await calls({ a: [noon - 1_800_000] });
  await renderAsync(
    <>
      <Badge />
      <CallsTab onOpenChat={() => undefined} />
    </>,
  );
  expect(badge()).toBe('0');

  // The tab is left; half an hour later by the server's clock a call of another chat goes unanswered.
  await renderAsync(<Badge />);
  await calls({ a: [noon - 1_800_000], b: [noon] });
  expect(badge()).toBe('1');
});

it('each user of the profile has her own look at the log: the next one still sees the missed call in the badge', async () => {
  const [{ CallsTab }, { useMissedCallsCount }] = await Promise.all([import('./CallsTab'), import('./callLog')]);
  const Badge = () => <output>{useMissedCallsCount()}</output>;
  const badge = () => host.querySelector('output')!.textContent;
  signIn('ann');
  await showCalls(noon - 60_000);
  await renderAsync(
    <>
      <Badge />
      <CallsTab onOpenChat={() => undefined} />
    </>,
  );
  expect(badge()).toBe('0');

  await act(() => signIn('bob'));
  await renderAsync(<Badge />);
  expect(badge()).toBe('1');
  await act(() => signIn('ann'));
  expect(badge()).toBe('0');
});
