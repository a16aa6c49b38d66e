// @vitest-environment jsdom
import { act } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { MediaViewer, MediaViewerStore } from '../../core/ui';
import { ContentType, emptyTimeline, TimelineStore } from '../../session';
import { documentUrlHost, ObjectUrlPool } from '../media/objectUrls';
import { attachment, item, json } from '../testing/items';
import { AttachmentView } from './AttachmentView';
import { MessageBody } from './MessageBody';
import { provideMediaTransfer, type MediaTransfer } from './mediaTransfer';
import { PollView } from './PollView';
import { VoicePlayer } from './VoicePlayer';

beforeEach(() => {
  LocaleStore.setState({ locale: 'en' });
});
afterEach(() => {
  provideMediaTransfer(null);
  MediaViewerStore.getState().close();
  TimelineStore.reset();
});

const { host, renderAsync } = reactTestRoot();

const render = (node: React.ReactNode) => renderAsync(<MemoryRouter>{node}</MemoryRouter>);

describe('polls', () => {
  const poll = json({ question: 'Lunch?', options: ['Plov', 'Soup'], multiple: false });

  it('without votes the results read 0 % with 2 % bars', async () => {
    await render(<PollView item={{ content: poll, votes: [] }} meId="me" />);
    const results = [...host.querySelectorAll<HTMLElement>('.poll-result')];
    expect(results.map((r) => r.dataset.percent)).toEqual(['0', '0']);
    expect(results.map((r) => r.querySelector<HTMLElement>('.poll-bar')!.style.width)).toEqual(['2%', '2%']);
  });

  it('a single-answer poll votes on click; after voting, retracting sends an empty list', async () => {
    const onVote = vi.fn();
    await render(<PollView item={{ content: poll, votes: [] }} meId="me" onVote={onVote} />);
    await act(async () => host.querySelectorAll<HTMLButtonElement>('.poll-choice')[1].click());
    expect(onVote).toHaveBeenCalledWith([1]);
    await render(<PollView item={{ content: poll, votes: [{ userId: 'me', options: [1] }] }} meId="me" onVote={onVote} />);
    expect(host.querySelector('.poll-result[data-percent="100"]')?.textContent).toContain('Soup');
    await act(async () => host.querySelector<HTMLButtonElement>('.poll-footer button')!.click());
    expect(onVote).toHaveBeenLastCalledWith([]);
  });

  it('a multiple-answer poll sends its selection in ascending order', async () => {
    const onVote = vi.fn();
    const multi = json({ question: 'Days?', options: ['Mon', 'Tue', 'Wed'], multiple: true });
    await render(<PollView item={{ content: multi, votes: [] }} meId="me" onVote={onVote} />);
    const choices = host.querySelectorAll<HTMLButtonElement>('.poll-choice');
    await act(async () => choices[2].click());
    await act(async () => choices[0].click());
    await act(async () => host.querySelector<HTMLButtonElement>('.poll-vote')!.click());
    expect(onVote).toHaveBeenCalledWith([0, 2]);
  });
});

describe('call rows', () => {
  it('a missed video call reads as such and calls back with video', async () => {
    const onCall = vi.fn();
    const call = item({ type: ContentType.CALL, senderId: 'u2', content: json({ call_id: 'k', video: true, reason: 'timeout' }) });
    await render(<MessageBody item={call} meId="me" onCall={onCall} />);
    const button = host.querySelector<HTMLButtonElement>('.msg-call')!;
    expect(button.className).toContain('missed');
    expect(button.textContent).toBe('Missed video callTap to call back');
    await act(async () => button.click());
    expect(onCall).toHaveBeenCalledWith(true);
  });

  it('a call whose content does not parse shows the generic label', async () => {
    await render(<MessageBody item={item({ type: ContentType.CALL, content: new TextEncoder().encode('?') })} meId="me" />);
    expect(host.textContent).toBe('📞 Call');
  });
});

describe('message bodies never inject markup', () => {
  it('text with tags and a javascript: address stays text', async () => {
    const text = '<img src=x onerror=alert(1)> javascript:alert(1) https://ok.kg';
    await render(<MessageBody item={item({ text })} meId="me" />);
    expect(host.querySelector('img')).toBeNull();
    const links = [...host.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(links).toEqual(['https://ok.kg']);
    expect(host.textContent).toContain('<img src=x onerror=alert(1)>');
  });

  it('an attachment address that is not http(s) is not used', async () => {
    const file = attachment({ name: 'x.pdf', url: 'javascript:alert(1)', kind: 'file' });
    await render(<AttachmentView attachment={file} chatId="c1" type={ContentType.FILE} caption="" />);
    expect(host.querySelector('a')).toBeNull();
    expect(host.textContent).toContain('x.pdf');
  });
});

describe('attachments', () => {
  function fakeTransfer(): MediaTransfer & { loads: Array<[string, boolean]> } {
    const loads: Array<[string, boolean]> = [];
    return {
      loads,
      refreshLinks: async (a) => a,
      loadAttachment: async (a, thumb = false) => {
        loads.push([a.id, thumb]);
        return `blob:${a.id}:${thumb ? 't' : 'f'}`;
      },
      fetchFromPhone: async () => 'blob:phone',
      fetchPlainFromPhone: async (a) => a,
      isExpired: () => false,
      isNotOnPhone: () => false,
    };
  }

  it('an encrypted picture without a thumbnail key is downloaded in full even when photos are not fetched on their own', async () => {
    const transfer = fakeTransfer();
    provideMediaTransfer(transfer);
    const picture = attachment({ id: 'p1', kind: 'image', encrypted: true, key: new Uint8Array([1]) });
    await render(<AttachmentView attachment={picture} chatId="c1" type={ContentType.IMAGE} caption="" />);
    expect(transfer.loads).toEqual([['p1', false]]);
    expect(host.querySelector('img')?.getAttribute('src')).toBe('blob:p1:f');
  });

  it('with a thumbnail key only the thumbnail is decrypted until the user asks', async () => {
    const transfer = fakeTransfer();
    provideMediaTransfer(transfer);
    const picture = attachment({ id: 'p2', kind: 'image', encrypted: true, key: new Uint8Array([1]), thumbKey: new Uint8Array([2]) });
    await render(<AttachmentView attachment={picture} chatId="c1" type={ContentType.IMAGE} caption="" />);
    expect(transfer.loads).toEqual([['p2', true]]);
  });

  it('the media viewer pages away from the opened picture and back, and it still shows, though the page let its address go', async () => {
    // The page's address pool, small: thumbnails of 10 bytes (held by their tiles), pictures of 100.
    const revoked = new Set<string>();
    let made = 0;
    const pool = new ObjectUrlPool(150, { create: () => `blob:test/${++made}`, revoke: (url) => revoked.add(url), shown: documentUrlHost.shown });
    provideMediaTransfer({
      ...fakeTransfer(),
      loadAttachment: async (a, thumb = false) => {
        const key = `${a.id}:${thumb ? 't' : 'f'}`;
        return pool.get(key) ?? pool.put(key, new Blob([new Uint8Array(thumb ? 10 : 100)]));
      },
      hold: (url) => pool.hold(url),
    });
    const pictures = ['p1', 'p2', 'p3'].map((id) =>
      attachment({ id, kind: 'image', encrypted: true, key: new Uint8Array([1]), thumbKey: new Uint8Array([2]) }),
    );
    TimelineStore.update('c1', () => ({
      ...emptyTimeline(),
      items: pictures.map((picture, i) => item({ seq: i + 1, type: ContentType.IMAGE, attachments: [picture] })),
    }));
    await render(
      <>
        {pictures.map((picture) => (
          <AttachmentView key={picture.id} attachment={picture} chatId="c1" type={ContentType.IMAGE} caption="" />
        ))}
        <MediaViewer />
      </>,
    );
    const shown = () => host.querySelector('.media-viewer img')?.getAttribute('src');
    await act(async () => host.querySelector<HTMLImageElement>('.media-tile img')!.click());
    const first = shown();
    expect(first).toMatch(/^blob:/);
    const page = async (key: string) => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key })));
    await page('ArrowRight');
    await page('ArrowRight');
    expect(revoked.has(first!)).toBe(true);
    await page('ArrowLeft');
    await page('ArrowLeft');
    expect(host.querySelector('.mv-pos')?.textContent).toBe('1 / 3');
    expect(shown()).toMatch(/^blob:/);
    expect(revoked.has(shown()!)).toBe(false);
  });

  it('an encrypted file whose stored bytes do not decrypt says so when clicked', async () => {
    provideMediaTransfer({
      ...fakeTransfer(),
      loadAttachment: async () => {
        throw new Error('decrypt: corrupted or wrong key');
      },
    });
    const file = attachment({ id: 'f1', kind: 'file', name: 'plan.pdf', encrypted: true, key: new Uint8Array([1]) });
    await render(<AttachmentView attachment={file} chatId="c1" type={ContentType.FILE} caption="" />);
    expect(host.textContent).not.toContain("Couldn't decrypt");
    await act(async () => host.querySelector<HTMLButtonElement>('button.file-row')!.click());
    expect(host.querySelector('.file-failed')?.textContent).toBe("⚠️ Couldn't decrypt the file");
  });

  it('a file row shows the name without the direction marks that would disguise its extension', async () => {
    await render(<AttachmentView attachment={attachment({ kind: 'file', name: 'invoice\u202Efdp.exe', url: 'https://m.kg/f' })} chatId="c1" type={ContentType.FILE} caption="" />);
    expect(host.querySelector('.file-name')?.textContent).toBe('invoicefdp.exe');
  });

  it.each([
    ['an encrypted file while no transfer is installed', attachment({ encrypted: true, key: new Uint8Array([1]) }), '🔒 Encrypted file'],
    ['an expired plain file without a phone link', attachment({ expired: true }), 'File removed from the server'],
  ])('%s', async (_, file, text) => {
    await render(<AttachmentView attachment={file} chatId="c1" type={ContentType.FILE} caption="" />);
    expect(host.textContent).toBe(text);
  });
});

describe('voice notes', () => {
  it('a note whose file cannot be played says so instead of staying silent', async () => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event('error'));
      return Promise.reject(new DOMException('no supported source', 'NotSupportedError'));
    });
    await render(<VoicePlayer id="v1" src="https://m.kg/broken" durationMs={3_000} />);
    await act(async () => host.querySelector<HTMLButtonElement>('.voice-play')!.click());
    expect(host.querySelector('.voice-failed')?.textContent).toBe("⚠️ Couldn't play the voice message");
    expect(host.querySelector('.voice-play')?.getAttribute('aria-pressed')).toBe('false');
    vi.restoreAllMocks();
  });

  it('starting a second note pauses the first', async () => {
    const played: string[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      Object.defineProperty(this, 'paused', { configurable: true, value: false });
      played.push(this.src);
      this.dispatchEvent(new Event('play'));
      return Promise.resolve();
    });
    const paused: string[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
      Object.defineProperty(this, 'paused', { configurable: true, value: true });
      paused.push(this.src);
      this.dispatchEvent(new Event('pause'));
    });
    await render(
      <>
        <VoicePlayer id="v1" src="https://m.kg/1" durationMs={3_000} />
        <VoicePlayer id="v2" src="https://m.kg/2" durationMs={65_000} />
      </>,
    );
    expect([...host.querySelectorAll('.voice-time')].map((t) => t.textContent)).toEqual(['0:03', '1:05']);
    const buttons = host.querySelectorAll<HTMLButtonElement>('.voice-play');
    await act(async () => buttons[0].click());
    await act(async () => buttons[1].click());
    expect(played).toEqual(['https://m.kg/1', 'https://m.kg/2']);
    expect(paused).toEqual(['https://m.kg/1']);
    vi.restoreAllMocks();
  });
});
