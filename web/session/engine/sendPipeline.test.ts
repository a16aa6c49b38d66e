import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { json, scriptFetch } from '../testing/scriptedFetch';

beforeEach(() => {
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  vi.resetModules();
});
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function load() {
  const session = await import('../index');
  session.MeStore.setMe(session.decodeJson(session.UserSchema, { id: 'u1', display_name: 'Aida' }));
  return session;
}

it('with the socket down a poll goes out over REST; a failed poll is retried as a poll', async () => {
  const s = await load();
  const calls = scriptFetch(
    json(400, { error: 'invalid_argument' }),
    json(200, { chat_id: 'c1', seq: '7', id: 'm7', created_at_ms: '1700000000000', content_type: 'CONTENT_TYPE_POLL' }),
  );
  await s.sendPoll('c1', { question: ' Lunch? ', options: ['Plov', ' Manty '], multiple: false });
  const [failed] = s.TimelineStore.getTimeline('c1')!.items;
  expect(failed).toMatchObject({ status: 'failed', type: s.ContentType.POLL });
  expect(failed.error).toBeTruthy();

  await s.retrySend('c1', failed.key);
  const items = s.TimelineStore.getTimeline('c1')!.items;
  expect(items.map((i) => [i.seq, i.type, i.status])).toEqual([[7, s.ContentType.POLL, undefined]]);
  expect(items[0].clientMsgId).not.toBe(failed.clientMsgId);
  expect(calls[1].url).toMatch(/\/v1\/chats\/c1\/messages$/);
  expect(calls[1].body).toEqual({
    chat_id: 'c1',
    client_msg_id: items[0].clientMsgId,
    content: btoa('{"question":"Lunch?","options":["Plov","Manty"],"multiple":false}'),
    content_type: 'CONTENT_TYPE_POLL',
    reply_to_seq: '0',
    attachment_ids: [],
  });
});

it('sends nothing for blank text, and trims what it sends', async () => {
  const s = await load();
  const calls = scriptFetch(json(200, { seq: '1', id: 'm1' }));
  await s.sendText('c1', '   ');
  expect(s.TimelineStore.getTimeline('c1')).toBeUndefined();
  await s.sendText('c1', '  hi  ', 3);
  expect(s.TimelineStore.getTimeline('c1')!.items.map((i) => [i.seq, i.text])).toEqual([[1, 'hi']]);
  expect(calls[0].body).toMatchObject({ content: btoa('hi'), reply_to_seq: '3' });
});

it('a network failure of the REST send keeps the item for the outbox', async () => {
  const s = await load();
  scriptFetch(new TypeError('Failed to fetch'));
  await s.sendText('c1', 'later');
  const [item] = s.TimelineStore.getTimeline('c1')!.items;
  expect(item.status).toBe('sending');
  expect(s.Outbox.keys()).toEqual([item.key]);
});

it('throttles typing notices to one per 3 s; "stopped" always goes and lets the next one out', async () => {
  const s = await load();
  const notify = vi.spyOn(s.RealtimeConnection, 'notify').mockImplementation(() => undefined);
  s.notifyTyping('c1', true, 10_000);
  s.notifyTyping('c1', true, 11_000);
  s.notifyTyping('c2', true, 12_999);
  s.notifyTyping('c1', false, 13_000);
  s.notifyTyping('c1', true, 13_001);
  s.notifyTyping('c1', true, 16_001);
  expect(notify.mock.calls.map(([p]) => (p.value as { isTyping: boolean }).isTyping)).toEqual([true, false, true, true]);
});
