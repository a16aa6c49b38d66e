// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ChatsStore, ChatType, emptyTimeline, TimelineStore } from '../../session';
import { chat, item } from '../testing/items';
import { ChatRow } from './ChatRow';

beforeEach(() => LocaleStore.setState({ locale: 'en' }));
afterEach(() => {
  TimelineStore.reset();
  ChatsStore.setAll([]);
});
const { host, render } = reactTestRoot();

it("a language switch redraws the row's weekday at once", () => {
  // Three days back the row shows the weekday; noon keeps it clear of midnight.
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  const threeDaysBack = noon.getTime() - 3 * 24 * 3600_000;
  ChatsStore.setAll([chat({ id: 'c-1', type: ChatType.GROUP })]);
  TimelineStore.update('c-1', () => ({ ...emptyTimeline(), items: [item({ seq: 1, chatId: 'c-1', createdAt: threeDaysBack })] }));
  render(<ChatRow chatId="c-1" active={false} onOpen={() => undefined} />);
  const time = () => host.querySelector('.row-time')!.textContent;
  const day = new Date(threeDaysBack).getDay();
  expect(time()).toBe(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][day]);

  act(() => LocaleStore.getState().setLocale('ru'));
  expect(time()).toBe(['Вс', 'Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб'][day]);
});
