// Which incoming messages make a sound or a desktop notification, and what the notification says.
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ChatSchema, ChatType, ContentType, MessageSchema, UserSchema, type Chat } from '../../session';

const ME = 'me';
let shown: Array<{ title: string; body: string; tag: string; notification: { onclick: (() => void) | null; close: ReturnType<typeof vi.fn> } }>;
let chimes: number;
let permission: NotificationPermission;
let hidden: boolean;

class FakeNotification {
  static get permission() {
    return permission;
  }
  static requestPermission = vi.fn(async () => permission);
  onclick: (() => void) | null = null;
  onclose: (() => void) | null = null;
  close = vi.fn();
  constructor(title: string, options: NotificationOptions) {
    shown.push({ title, body: options.body ?? '', tag: options.tag ?? '', notification: this });
  }
}

class FakeAudioContext {
  state = 'running';
  currentTime = 0;
  destination = {};
  createOscillator() {
    return { type: '', frequency: { value: 0 }, connect: () => undefined, start: () => (chimes += 0.5), stop: () => undefined };
  }
  createGain() {
    const param = { setValueAtTime: () => undefined, linearRampToValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined };
    return { gain: param, connect: () => undefined };
  }
}

// The first load of the engine and the chats area takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./messageNotifications'), 60_000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  shown = [];
  chimes = 0;
  permission = 'granted';
  hidden = true;
  vi.stubGlobal('Notification', FakeNotification);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const chat = (id: string, init: Partial<Omit<Chat, '$typeName'>> = {}) =>
  create(ChatSchema, { id, type: ChatType.GROUP, title: id, ...init });
const message = (chatId: string, text: string, senderId = 'peer', senderName = 'Bakyt') =>
  create(MessageSchema, { chatId, seq: 5n, senderId, senderName, contentType: ContentType.TEXT, content: new TextEncoder().encode(text) });

async function load({ work, stored = {} }: { work?: { hideText: boolean }; stored?: Record<string, string> } = {}) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(`velmor.${key}`, value);
  if (work) {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'acme', work: [{ id: 'acme', serverUrl: 'https://w.test', name: 'Acme', owner: 'me' }] }));
    localStorage.setItem('velmor.work.acme.work.info', JSON.stringify({ name: 'Acme Inc', policies: { hideNotificationText: work.hideText } }));
  }
  const [notifications, session, i18n] = await Promise.all([
    import('./messageNotifications'),
    import('../../session'),
    import('../../core/i18n'),
  ]);
  i18n.LocaleStore.getState().setLocale('en');
  session.MeStore.setMe(create(UserSchema, { id: ME }));
  session.ChatsStore.setAll([
    chat('group', { title: 'Family' }),
    chat('direct', { type: ChatType.DIRECT, peer: create(UserSchema, { id: 'peer', displayName: 'Bakyt' }) }),
    chat('muted', { mutedUntilMs: BigInt(Date.now() + 60_000) }),
    chat('unmuted', { mutedUntilMs: BigInt(Date.now() - 1) }),
    chat('archived', { archived: true }),
  ]);
  const open = vi.fn();
  const notify = (m = message('group', 'hi'), openChatId?: string) => notifications.notifyNewMessage(m, openChatId, open);
  return { notify, open };
}

describe('what makes a sound and a notification', () => {
  it.each([
    ['the user\'s own message', () => message('group', 'x', ME), undefined, 0],
    ['a muted chat', () => message('muted', 'x'), undefined, 0],
    ['an archived chat', () => message('archived', 'x'), undefined, 0],
    ['a chat not in the list', () => message('gone', 'x'), undefined, 0],
    ['a mute that has run out', () => message('unmuted', 'x'), undefined, 1],
    ['the open chat while the page is hidden', () => message('group', 'x'), 'group', 1],
  ])('%s', async (_why, make, openChatId, count) => {
    const { notify } = await load();
    notify(make(), openChatId);
    expect(shown).toHaveLength(count);
    expect(chimes).toBe(count);
  });

  it('the open chat makes nothing while the page is visible; another chat only the sound', async () => {
    const { notify } = await load();
    hidden = false;
    notify(message('group', 'x'), 'group');
    expect([shown.length, chimes]).toEqual([0, 0]);
    notify(message('direct', 'x'), 'group');
    expect([shown.length, chimes]).toEqual([0, 1]);
  });

  it('two messages within a second chime once; with notifications off the chime still plays', async () => {
    const { notify } = await load({ stored: { notify: 'off' } });
    notify();
    vi.advanceTimersByTime(999);
    notify();
    expect(chimes).toBe(1);
    vi.advanceTimersByTime(1);
    notify();
    expect(chimes).toBe(2);
    expect(shown).toEqual([]);
  });

  it('with the sound off there is only the notification', async () => {
    const { notify } = await load({ stored: { 'notify.sound': 'off' } });
    notify();
    expect([shown.length, chimes]).toEqual([1, 0]);
  });
});

describe('what the notification says', () => {
  it('a group names the sender; a personal chat does not; a click opens the chat', async () => {
    const { notify, open } = await load();
    notify(message('group', 'hello'));
    notify(message('direct', 'hi there'));
    expect(shown.map(({ title, body, tag }) => ({ title, body, tag }))).toEqual([
      { title: 'Family', body: 'Bakyt: hello', tag: 'group' },
      { title: 'Bakyt', body: 'hi there', tag: 'direct' },
    ]);
    shown[1].notification.onclick!();
    expect(open).toHaveBeenCalledWith('direct');
    expect(shown[1].notification.close).toHaveBeenCalled();
  });

  it('the notifications of a session are taken from the system\'s list when it ends, not before', async () => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: ME, access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    const { notify } = await load();
    const { SessionStore } = await import('../../session');
    notify(message('group', 'hello'));
    notify(message('direct', 'hi there'));
    SessionStore.setSession({ userId: ME, access: 'pa2', refresh: 'pr2', expiresAt: Date.now() + 3_600_000 });
    expect(shown.map(({ notification }) => notification.close.mock.calls.length)).toEqual([0, 0]);
    SessionStore.signOut({ revoked: true });
    expect(shown.map(({ notification }) => notification.close.mock.calls.length)).toEqual([1, 1]);
  });

  it('a work account names the company after the chat', async () => {
    const { notify } = await load({ work: { hideText: false } });
    notify(message('group', 'hello'));
    expect(shown[0]).toMatchObject({ title: 'Family · Acme Inc', body: 'Bakyt: hello' });
  });

  it('a work account whose company hides the text shows only the company and "New message"', async () => {
    const { notify } = await load({ work: { hideText: true } });
    notify(message('group', 'secret plans'));
    expect(shown[0]).toMatchObject({ title: 'Acme Inc', body: 'New message' });
  });
});

describe('what is listened to', () => {
  const { renderAsync } = reactTestRoot();
  type Row = ReturnType<typeof message>;
  type Session = typeof import('../../session');

  /** Mounts the notifications with the encryption manager `manager` gives; answers the realtime push of a new message. */
  async function listen(manager: (session: Session) => ReturnType<Session['e2ee']>) {
    await load();
    const [{ useMessageNotifications }, session, react] = await Promise.all([
      import('./messageNotifications'),
      import('../../session'),
      import('react'),
    ]);
    let onPush: ((value: { message?: Row }) => void) | undefined;
    vi.spyOn(session.RealtimeConnection, 'on').mockImplementation(((name: string, handler: never) => {
      if (name === 'messageNew') onPush = handler;
      return () => undefined;
    }) as never);
    session.setE2eeManager(manager(session));
    function Host() {
      useMessageNotifications(undefined, () => undefined);
      return null;
    }
    await renderAsync(react.createElement(Host));
    return (row: Row) => onPush!({ message: row });
  }

  it('plain pushes of new messages and live rows the encryption manager opened; not ciphertexts, changes or history', async () => {
    let onRows: ((chatId: string, rows: Row[], live: boolean) => void) | undefined;
    const push = await listen((session) => ({ ...session.e2ee(), onRows: (fn) => ((onRows = fn), () => undefined) }));

    let seq = 10n;
    const of = (text: string, fields: Partial<Row> = {}) => Object.assign(message('group', text), { seq: ++seq }, fields);
    push(of('cipher', { contentType: ContentType.MLS }));
    push(of('edit', { contentType: ContentType.EDIT, targetSeq: 4n }));
    push(of('plain'));
    onRows!('group', [of('history')], false);
    onRows!('group', [of('reaction', { targetSeq: 3n }), of('opened')], true);
    expect(shown.map((n) => n.body)).toEqual(['Bakyt: plain', 'Bakyt: opened']);
  });

  it('a plaintext pushed into an encrypted chat, which the conversation refuses to show, makes neither sound nor notification', async () => {
    const { E2eeManager } = await import('../../e2ee');
    const { markEncrypted } = await import('../../e2ee/receiving');
    markEncrypted(E2eeManager, 'direct', 3); // the chat carries MLS rows from seq 3 on
    const push = await listen(() => E2eeManager);

    push(message('direct', 'sneaked in by the server')); // seq 5
    expect([shown.length, chimes]).toEqual([0, 0]);
    push(message('group', 'plain where nothing is encrypted'));
    expect(shown.map((n) => n.body)).toEqual(['Bakyt: plain where nothing is encrypted']);
    expect(chimes).toBe(1);
  });
});

describe('messages that come without a live push of a known chat', () => {
  const { renderAsync } = reactTestRoot();
  type Row = ReturnType<typeof message>;

  /** Mounts the notifications; answers the realtime push, the manager's rows and the session layer. */
  async function listen() {
    await load();
    const [{ useMessageNotifications }, session, react] = await Promise.all([
      import('./messageNotifications'),
      import('../../session'),
      import('react'),
    ]);
    let onPush: ((value: { message?: Row }) => void) | undefined;
    let onRows: ((chatId: string, rows: Row[], live: boolean) => void) | undefined;
    vi.spyOn(session.RealtimeConnection, 'on').mockImplementation(((name: string, handler: never) => {
      if (name === 'messageNew') onPush = handler;
      return () => undefined;
    }) as never);
    session.setE2eeManager({ ...session.e2ee(), onRows: (fn) => ((onRows = fn), () => undefined) });
    function Host() {
      useMessageNotifications(undefined, () => undefined);
      return null;
    }
    await renderAsync(react.createElement(Host));
    return { push: (row: Row) => onPush!({ message: row }), rows: (...args: [string, Row[], boolean]) => onRows!(...args), session };
  }
  const at = (seq: bigint, row: Row) => Object.assign(row, { seq });

  it('the first message of a chat the page does not know yet is told once the sync brings the chat, by the same rules', async () => {
    const { push, session } = await listen();
    push(message('new', 'hello from a stranger'));
    push(message('quiet', 'psst'));
    push(message('late', 'too late'));
    expect([shown.length, chimes]).toEqual([0, 0]);

    session.ChatsStore.upsert(chat('new', { title: 'Neighbours' }));
    session.ChatsStore.upsert(chat('quiet', { mutedUntilMs: BigInt(Date.now() + 60_000) }));
    expect(shown.map(({ title, body }) => [title, body])).toEqual([['Neighbours', 'Bakyt: hello from a stranger']]);

    // The wait is bounded: a chat that comes later than that brings no notification.
    vi.advanceTimersByTime(15_000);
    session.ChatsStore.upsert(chat('late'));
    expect(shown).toHaveLength(1);
  });

  it('what the sync after a reconnection brought is told once, sealed messages when opened; refused plaintext never', async () => {
    const { push, rows, session } = await listen();
    const { emitSyncNews } = await import('../../session/engine/syncNews');
    const news = (...list: Row[]) => emitSyncNews(new Map(list.map((m) => [m.chatId, m])));

    push(at(6n, message('group', 'pushed before the drop')));
    news(at(6n, message('group', 'pushed before the drop')), at(7n, message('direct', 'while offline')), message('muted', 'hush'));
    expect(shown.map((n) => n.body)).toEqual(['Bakyt: pushed before the drop', 'while offline']);

    const sealed = at(9n, Object.assign(message('group', ''), { contentType: ContentType.MLS }));
    news(sealed);
    expect(shown).toHaveLength(2);
    rows('group', [at(9n, message('group', 'opened after the sync'))], false);
    expect(shown.map((n) => n.body).at(-1)).toBe('Bakyt: opened after the sync');

    const { E2eeManager } = await import('../../e2ee');
    const { markEncrypted } = await import('../../e2ee/receiving');
    markEncrypted(E2eeManager, 'direct', 3);
    session.setE2eeManager(E2eeManager);
    news(at(8n, message('direct', 'sneaked in by the server')));
    expect(shown).toHaveLength(3);
  });
});

describe('NotifyPrefs', () => {
  it('with no stored choice and the permission granted, notifications and sound are on', async () => {
    const { NotifyPrefs } = await import('./notifyPrefs');
    expect(NotifyPrefs.getState()).toEqual({ enabled: true, sound: true, permission: 'granted' });
  });

  it('without a permission notifications are off, whatever is stored', async () => {
    permission = 'denied';
    localStorage.setItem('velmor.notify', 'on');
    const { NotifyPrefs } = await import('./notifyPrefs');
    expect(NotifyPrefs.getState().enabled).toBe(false);
  });

  it('turning on asks first when never asked; a refusal leaves it off and stored "off"', async () => {
    permission = 'default';
    const { NotifyPrefs } = await import('./notifyPrefs');
    FakeNotification.requestPermission.mockImplementationOnce(async () => (permission = 'denied'));
    await NotifyPrefs.setEnabled(true);
    expect(NotifyPrefs.getState()).toMatchObject({ enabled: false, permission: 'denied' });
    expect(localStorage.getItem('velmor.notify')).toBe('off');

    permission = 'default';
    FakeNotification.requestPermission.mockImplementationOnce(async () => (permission = 'granted'));
    await NotifyPrefs.setEnabled(true);
    expect(NotifyPrefs.getState()).toMatchObject({ enabled: true, permission: 'granted' });
    expect(localStorage.getItem('velmor.notify')).toBe('on');
  });

  it('a page without notifications reports them unsupported and never enabled', async () => {
    vi.stubGlobal('Notification', undefined);
    const { NotifyPrefs } = await import('./notifyPrefs');
    await NotifyPrefs.setEnabled(true);
    expect(NotifyPrefs.getState()).toMatchObject({ enabled: false, permission: 'unsupported' });
  });
});
