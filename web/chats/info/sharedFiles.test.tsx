import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ContentType, emptyTimeline, TimelineStore } from '../../session';
import { attachment, item } from '../testing/items';

const media = vi.hoisted(() => ({ loadAttachment: vi.fn() }));
const ui = vi.hoisted(() => ({ saveFile: vi.fn() }));
vi.mock('../media', async (original) => ({ ...(await original<object>()), loadAttachment: media.loadAttachment }));
vi.mock('../../core/ui', async (original) => ({ ...(await original<object>()), saveFile: ui.saveFile }));
const { SharedMediaTabs } = await import('./SharedMediaTabs');

const { host, render } = reactTestRoot();
beforeEach(() => LocaleStore.setState({ locale: 'en' }));
afterEach(() => {
  vi.resetAllMocks();
  TimelineStore.reset();
});

it('a received encrypted file is listed among the files and saved decrypted, never as its ciphertext', async () => {
  const sealed = attachment({ id: 'doc', kind: 'file', name: 'plan.pdf', url: 'https://media/ciphertext', encrypted: true, key: new Uint8Array([1]) });
  TimelineStore.init('c1', { ...emptyTimeline(), items: [item({ seq: 1, type: ContentType.FILE, attachments: [sealed] })] });
  media.loadAttachment.mockResolvedValue('blob:plain');
  render(<SharedMediaTabs chatId="c1" />);

  const row = [...host.querySelectorAll('button.item')].find((b) => b.textContent?.includes('plan.pdf')) as HTMLButtonElement;
  expect(row).toBeDefined();
  await act(async () => row.click());
  expect(media.loadAttachment).toHaveBeenCalledWith(sealed);
  expect(ui.saveFile).toHaveBeenCalledWith('blob:plain', 'plan.pdf');
});
