// @vitest-environment jsdom
import { act, useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const session = vi.hoisted(() => ({
  sendText: vi.fn(async (..._args: unknown[]) => undefined),
  sendVoice: vi.fn(async (..._args: unknown[]) => undefined),
  notifyTyping: vi.fn((..._args: unknown[]) => undefined),
}));
vi.mock('../../session', async (original) => ({ ...(await original<typeof import('../../session')>()), ...session }));

const recorder = vi.hoisted(() => ({
  state: 'idle' as 'idle' | 'recording' | 'denied' | 'missing',
  elapsed: 0,
  levels: [] as number[],
  start: vi.fn(async () => undefined),
  stop: vi.fn(async (_send: boolean): Promise<{ blob: Blob; durationMs: number } | null> => null),
  reset: vi.fn(),
}));
vi.mock('./useVoiceRecorder', () => ({ useVoiceRecorder: () => recorder }));

import { reactTestRoot } from '../../core/testing/reactRoot';
import { ToastStore } from '../../core/ui';
import { DraftStore, SessionStore } from '../../session';
import { item } from '../testing/items';
import { Composer, type ComposerProps } from './Composer';
import { PendingFilesStore } from './pendingFiles';

const { host, render: show } = reactTestRoot();
const handlers = { onClear: vi.fn(), onEditSubmit: vi.fn(), onEditLast: vi.fn() };

type Context = Pick<Partial<ComposerProps>, 'reply' | 'edit'>;
let setContext: ((context: Context) => void) | null = null;

/** Holds the reply or edit as the conversation does: one at a time, both gone on `onClear`. */
function Conversation({ start }: { start: Context }) {
  const [context, set] = useState(start);
  setContext = set;
  const onClear = () => {
    handlers.onClear();
    set({});
  };
  return <Composer chatId="c1" meId="me" reply={null} edit={null} {...handlers} {...context} onClear={onClear} />;
}

/** Renders the composer with the given context, or switches the shown one to it. */
function render(context: Context = {}) {
  if (setContext) act(() => setContext!(context));
  else show(<Conversation start={context} />);
  return host.querySelector('textarea')!;
}

function type(field: HTMLTextAreaElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function press(field: HTMLElement, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => void field.dispatchEvent(event));
  return event;
}

beforeEach(() => {
  setContext = null;
  localStorage.clear();
  SessionStore.setSession({ userId: 'me', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });
  DraftStore.clearDrafts();
  PendingFilesStore.getState().clear();
  Object.assign(recorder, { state: 'idle' });
  vi.clearAllMocks();
});

describe('composer', () => {
  it('an empty field measured while the window was hidden takes its one-line height once it is shown', () => {
    // The field's content height: tall while it has no width (hidden window), one line once shown.
    let contentHeight = 96;
    const heightSpy = vi.spyOn(HTMLTextAreaElement.prototype, 'scrollHeight', 'get').mockImplementation(() => contentHeight);
    const resized: Array<(entries: Array<{ contentRect: { width: number } }>) => void> = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: (entries: Array<{ contentRect: { width: number } }>) => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      const field = render();
      expect(field.style.height).toBe('96px');
      contentHeight = 22;
      act(() => resized.forEach((callback) => callback([{ contentRect: { width: 480 } }])));
      expect(field.style.height).toBe('22px');
    } finally {
      heightSpy.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it('starts from the draft; Enter sends the trimmed text as a reply and empties field and draft', () => {
    DraftStore.setDraft('c1', 'draft');
    const field = render({ reply: item({ seq: 4 }) });
    expect(field.value).toBe('draft');
    type(field, '  Salam!  ');
    expect(DraftStore.getDraft('c1')).toBe('  Salam!  ');
    press(field, 'Enter');
    expect(session.sendText).toHaveBeenCalledWith('c1', 'Salam!', 4);
    expect(field.value).toBe('');
    expect(localStorage.getItem('velmor.u.me.draft.c1')).toBeNull();
    expect(handlers.onClear).toHaveBeenCalled();
    expect(session.notifyTyping).toHaveBeenLastCalledWith('c1', false);
  });

  it('a text of spaces sends nothing and stays as it was', () => {
    const field = render();
    type(field, '   ');
    press(field, 'Enter');
    expect(session.sendText).not.toHaveBeenCalled();
    expect(field.value).toBe('   ');
  });

  it('an unchanged edit sends nothing and the draft comes back; a changed one is submitted', () => {
    DraftStore.setDraft('c1', 'my draft');
    const edited = item({ seq: 9, senderId: 'me', text: 'old text' });
    let field = render({ edit: edited });
    expect(field.value).toBe('old text');
    press(field, 'Enter');
    expect(handlers.onEditSubmit).not.toHaveBeenCalled();
    expect(field.value).toBe('my draft');

    field = render({ edit: { ...edited } });
    type(field, 'new text');
    expect(DraftStore.getDraft('c1')).toBe('my draft');
    press(field, 'Enter');
    expect(handlers.onEditSubmit).toHaveBeenCalledWith(expect.objectContaining({ seq: 9 }), 'new text');
  });

  it.each([
    ['submitted unchanged', (field: HTMLTextAreaElement) => press(field, 'Enter'), 0],
    ['cancelled with Escape', (field: HTMLTextAreaElement) => press(field, 'Escape'), 0],
    ['cancelled with the close button', () => act(() => host.querySelector<HTMLButtonElement>('.composer-context button')!.click()), 0],
    ['replaced by a reply', () => render({ reply: item({ seq: 11 }) }), 11],
  ])('an edit %s gives the field the draft back, and Enter then sends the draft', (_, end, replyTo) => {
    DraftStore.setDraft('c1', 'my draft');
    const field = render({ edit: item({ seq: 9, senderId: 'me', text: 'old text' }) });
    expect(field.value).toBe('old text');
    end(field);
    expect(field.value).toBe('my draft');
    press(field, 'Enter');
    expect(session.sendText).toHaveBeenCalledWith('c1', 'my draft', replyTo);
    expect(handlers.onEditSubmit).not.toHaveBeenCalled();
  });

  it('Escape drops the reply context and keeps the key from the page; Arrow Up on empty edits the last', () => {
    const field = render({ reply: item({ seq: 4 }) });
    const escape = press(field, 'Escape');
    expect(handlers.onClear).toHaveBeenCalled();
    expect(escape.defaultPrevented).toBe(true);

    render();
    press(field, 'ArrowUp');
    expect(handlers.onEditLast).toHaveBeenCalledTimes(1);
    type(field, 'x');
    press(field, 'ArrowUp');
    expect(handlers.onEditLast).toHaveBeenCalledTimes(1);
  });

  it('pasted files wait in the send dialog, but not while editing', () => {
    const paste = (field: HTMLElement) => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
      event.clipboardData = { files: [new File(['x'], 'a.png', { type: 'image/png' })] };
      act(() => void field.dispatchEvent(event));
      return event;
    };
    const editing = paste(render({ edit: item({ senderId: 'me' }) }));
    expect(editing.defaultPrevented).toBe(false);
    expect(PendingFilesStore.getState().files).toHaveLength(0);
    const plain = paste(render());
    expect(plain.defaultPrevented).toBe(true);
    expect(PendingFilesStore.getState()).toMatchObject({ chatId: 'c1', files: [expect.objectContaining({ name: 'a.png' })] });
  });

  it.each([
    [700, false],
    [800, true],
  ])('a voice note of %i ms is sent: %s', async (durationMs, sends) => {
    Object.assign(recorder, { state: 'recording' });
    recorder.stop.mockResolvedValueOnce({ blob: new Blob(['v']), durationMs });
    render({ reply: item({ seq: 3 }) });
    const send = host.querySelector<HTMLButtonElement>('.send-btn')!;
    await act(async () => send.click());
    expect(recorder.stop).toHaveBeenCalledWith(true);
    expect(handlers.onClear).toHaveBeenCalled();
    expect(session.sendVoice).toHaveBeenCalledTimes(sends ? 1 : 0);
    if (sends) expect(session.sendVoice).toHaveBeenCalledWith('c1', expect.any(Blob), 800, 3);
  });

  it.each([
    // In the interface's first language, Kyrgyz.
    ['denied', 'Микрофонго уруксат жок — системанын жөндөөлөрүнөн уруксат бериңиз'],
    ['missing', 'Микрофон табылган жок'],
  ] as const)('a recorder that could not start (%s) says why and is reset', (state, text) => {
    Object.assign(recorder, { state });
    render();
    expect(ToastStore.getState().text).toBe(text);
    expect(recorder.reset).toHaveBeenCalledTimes(1);
  });
});
