import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { json, scriptFetch } from '../testing/scriptedFetch';
import { signedInPage } from '../testing/signedInPage';

beforeEach(() => {
  signedInPage();
});
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

/** A reply that the test releases when it wants. */
function later(response: () => Response) {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  return { reply: () => released.then(response), release };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

it('the user and the chat list that arrive after the stop change nothing', async () => {
  const s = await import('../index');
  const me = later(() => json(200, { id: 'u1', display_name: 'Aida' }));
  const chats = later(() => json(200, { chats: [{ id: 'c1', last_seq: '3' }] }));
  const calls = scriptFetch(me.reply, chats.reply);
  void s.SyncEngine.start();
  await vi.waitFor(() => expect(calls).toHaveLength(2));
  s.SyncEngine.stop();
  me.release();
  chats.release();
  await settle();
  expect(s.MeStore.getMe()).toBeNull();
  expect(s.ChatsStore.getState()).toMatchObject({ loaded: false, chats: {} });
});

it('an older page that arrives after the stop changes nothing', async () => {
  const s = await import('../index');
  s.TimelineStore.init('c1', s.initialTimeline({ lastSeq: 100n, clearedSeq: 0n, lastChangeSeq: 0n }));
  const page = later(() => json(200, { messages: [{ chat_id: 'c1', seq: '60', sender_id: 'bob' }] }));
  scriptFetch(page.reply);
  const loading = s.SyncEngine.loadOlder('c1');
  s.SyncEngine.stop();
  page.release();
  await loading;
  expect(s.TimelineStore.getTimeline('c1')).toBeUndefined();
});

it('a second tab stays offline while another tab holds the encryption device; taking it over connects, and losing it again goes offline', async () => {
  const s = await import('../index');
  const { DeviceElsewhere } = await import('./deviceElsewhere');
  let status: 'elsewhere' | 'ready' = 'elsewhere';
  const manager = {
    ...s.e2ee(),
    get ready() {
      return status === 'ready';
    },
    status: () => status,
    init: async () => false,
    takeover: async () => {
      status = 'ready';
      return true;
    },
  };
  s.setE2eeManager(manager);
  const phone = { start: vi.fn(), stop: vi.fn(), olderFromPhone: () => 'none' as const, askEarlier: async () => false };
  s.setPhoneHistory(phone);
  const connect = vi.spyOn(s.RealtimeConnection, 'start').mockImplementation(() => undefined);
  const disconnect = vi.spyOn(s.RealtimeConnection, 'stop').mockImplementation(() => undefined);
  scriptFetch(json(200, { id: 'u1', display_name: 'Aida' }), json(200, { chats: [] }));

  await s.SyncEngine.start();
  expect([connect.mock.calls.length, phone.start.mock.calls.length, DeviceElsewhere.get()]).toEqual([0, 0, true]);

  await s.SyncEngine.takeover(); // "Use here"
  expect([connect.mock.calls.length, phone.start.mock.calls.length, DeviceElsewhere.get()]).toEqual([1, 1, false]);

  manager.onElsewhere(); // the other tab took it back (the engine set the hook at start)
  expect([disconnect.mock.calls.length, phone.stop.mock.calls.length, DeviceElsewhere.get()]).toEqual([1, 1, true]);
  s.SyncEngine.stop();
});
