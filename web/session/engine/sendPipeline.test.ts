import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { json, scriptFetch } from '../testing/scriptedFetch';
import { signedInPage } from '../testing/signedInPage';

beforeEach(() => {
  signedInPage();
});
afterEach(() => {
  vi.useRealTimers();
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
  // The same message again: had the first attempt been stored, the server would not store a second.
  expect(items[0].clientMsgId).toBe(failed.clientMsgId);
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

/** A request that never answers: it ends only when its signal aborts it, as fetch's does. */
const hung = (init: RequestInit) =>
  new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason)));

it.each([
  ['gets no answer in 15 s', hung],
  ['meets a network error', () => Promise.reject(new TypeError('Failed to fetch'))],
])('a REST send that %s waits in the outbox, and the later send of its chat waits behind it', async (_name, reply) => {
  const s = await load();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const calls = scriptFetch(reply, json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }));
  const sending = [s.sendText('c1', 'first'), s.sendText('c1', 'second')];
  await vi.advanceTimersByTimeAsync(15_000);
  await Promise.all(sending);
  const [first, second] = s.TimelineStore.getTimeline('c1')!.items;
  expect([first, second].map((item) => [item.text, item.status])).toEqual([
    ['first', 'sending'],
    ['second', 'sending'],
  ]);
  // The server must not have the second before the first: both go again, in order.
  expect(calls).toHaveLength(1);
  expect(s.Outbox.keys()).toEqual([first.key, second.key]);
});

it('a send refused for encryption reasons is recovered and sent again before the next message of its chat goes', async () => {
  const s = await load();
  let recovering = 0;
  s.setE2eeManager({
    ...s.e2ee(),
    recover: async () => {
      recovering++;
      await new Promise((resolve) => setTimeout(resolve, 30));
    },
  });
  const calls = scriptFetch(
    json(409, { error: 'mls_stale' }),
    json(200, { chat_id: 'c1', seq: '1', id: 'm1', created_at_ms: '1' }),
    json(200, { chat_id: 'c1', seq: '2', id: 'm2', created_at_ms: '2' }),
  );
  await Promise.all([s.sendText('c1', 'first'), s.sendText('c1', 'second')]);
  expect(recovering).toBe(1);
  expect(calls.map((call) => atob((call.body as { content: string }).content))).toEqual(['first', 'first', 'second']);
  expect(s.TimelineStore.getTimeline('c1')!.items.map((i) => [i.text, i.seq])).toEqual([
    ['first', 1],
    ['second', 2],
  ]);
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

/** Uploads that the test controls: each answers the attachment, or fails with what it is told. */
function stubUploads(s: Awaited<ReturnType<typeof load>>, failures: unknown[] = []) {
  const uploaded: string[] = [];
  const signals: AbortSignal[] = [];
  s.setUploads({
    plain: async (file, _meta, _progress, signal) => {
      signals.push(signal);
      const failure = failures.shift();
      if (failure === 'hang') await new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      if (failure) throw failure;
      uploaded.push(file.name);
      return s.decodeJson(s.AttachmentSchema, { id: `a-${file.name}`, name: file.name, url: `https://media.example/${file.name}` });
    },
  });
  return { uploaded, signals };
}

const fileOfSize = (name: string, size: number) => {
  const file = new File(['x'], name, { type: 'application/pdf' });
  Object.defineProperty(file, 'size', { value: size });
  return file;
};

it.each([
  [26_214_400, 'uploaded and sent', 1, undefined],
  [26_214_401, 'refused before any upload', 0, 'send.tooBig'],
])('a file of %i bytes is %s', async (size, _what, uploads, error) => {
  const s = await load();
  const { uploaded } = stubUploads(s);
  scriptFetch(json(200, { seq: '1', id: 'm1' }));
  await s.sendFiles('c1', [fileOfSize('big.pdf', size)]);
  expect(uploaded).toHaveLength(uploads);
  expect(s.TimelineStore.getTimeline('c1')!.items[0].error).toBe(error);
});

it('a failed file is retried as the same item: uploaded again and sent with its client id', async () => {
  const s = await load();
  const { uploaded } = stubUploads(s, [new s.ApiError(500, 'internal')]);
  const calls = scriptFetch(json(200, { seq: '4', id: 'm4' }));
  await s.sendFiles('c1', [new File(['pdf'], 'report.pdf', { type: 'application/pdf' })]);
  const [failed] = s.TimelineStore.getTimeline('c1')!.items;
  expect(failed).toMatchObject({ status: 'failed', error: 'send.failed' });

  await s.retrySend('c1', failed.key);
  const [sent] = s.TimelineStore.getTimeline('c1')!.items;
  expect(sent).toMatchObject({ seq: 4, clientMsgId: failed.clientMsgId });
  expect(uploaded).toEqual(['report.pdf']);
  expect(calls[0].body).toMatchObject({ client_msg_id: failed.clientMsgId, attachment_ids: ['a-report.pdf'] });
});

it('cancelling a file while it uploads aborts the upload; nothing is sent or kept', async () => {
  const s = await load();
  const { signals } = stubUploads(s, ['hang']);
  const calls = scriptFetch();
  const sending = s.sendFiles('c1', [new File(['pdf'], 'report.pdf', { type: 'application/pdf' })]);
  await vi.waitFor(() => expect(signals).toHaveLength(1));
  s.cancelSend('c1', s.TimelineStore.getTimeline('c1')!.items[0].key);
  await sending;
  expect(signals[0].aborted).toBe(true);
  expect(s.TimelineStore.getTimeline('c1')!.items).toEqual([]);
  expect(s.Outbox.keys()).toEqual([]);
  expect(calls).toEqual([]);
});

it.each([
  ['its file uploads', 'upload'],
  ['it is being sealed', 'seal'],
] as const)('a send whose session ends while %s stops there: nothing of it goes out under the next user\'s session', async (_name, step) => {
  const s = await load();
  let finish!: () => void;
  const held = new Promise<void>((resolve) => (finish = resolve));
  const signals: AbortSignal[] = [];
  // An upload that completes whatever its signal says, as a server that finished it would.
  s.setUploads({
    plain: async (file, _meta, _progress, signal) => {
      signals.push(signal);
      await held;
      return s.decodeJson(s.AttachmentSchema, { id: `a-${file.name}`, name: file.name });
    },
  });
  const manager = s.e2ee();
  let sealing = 0;
  s.setE2eeManager({ ...manager, seal: async (message, sealed) => (sealing++, step === 'seal' && (await held), manager.seal(message, sealed)) });
  const calls = scriptFetch(json(200, { seq: '1', id: 'm1' }));
  const sending =
    step === 'upload' ? s.sendFiles('c1', [new File(['pdf'], 'report.pdf', { type: 'application/pdf' })]) : s.sendText('c1', 'for Bob');
  await vi.waitFor(() => expect(step === 'upload' ? signals.length : sealing).toBe(1));

  // Her session ends (the messenger page goes), and another user signs in.
  s.SyncEngine.stop();
  s.SessionStore.setSession({ userId: 'u2', access: 'a2', refresh: 'r2', expiresAt: Date.now() + 3_600_000 });
  finish();
  await sending;
  if (step === 'upload') expect(signals[0].aborted).toBe(true);
  expect(sealing).toBe(step === 'upload' ? 0 : 1);
  expect(calls).toEqual([]);
});

it('a file uploaded in plaintext before the chat became encrypted goes up again encrypted, and only that goes out', async () => {
  const s = await load();
  const { uploaded } = stubUploads(s);
  const encrypted: string[] = [];
  s.setUploads({
    encrypted: async (file) => {
      encrypted.push(file.name);
      return { attachment: s.decodeJson(s.AttachmentSchema, { id: `e-${file.name}`, encrypted: true }), sealed: { id: `e-${file.name}` } as never };
    },
  });
  // The chat has no group when the file goes up; it has one when the message is sealed.
  const sealedWith: string[][] = [];
  s.setE2eeManager({
    ...s.e2ee(),
    prepare: async () => false,
    seal: async (message, sealed = []) => {
      if (message.attachmentIds.length > sealed.length) throw new s.E2eePlainAttachment();
      sealedWith.push([...message.attachmentIds]);
      return message;
    },
  });
  const calls = scriptFetch(json(200, { seq: '3', id: 'm3' }));
  await s.sendFiles('c1', [new File(['pdf'], 'report.pdf', { type: 'application/pdf' })]);
  expect([uploaded, encrypted, sealedWith]).toEqual([['report.pdf'], ['report.pdf'], [['e-report.pdf']]]);
  expect(calls[0].body).toMatchObject({ attachment_ids: ['e-report.pdf'] });
  expect(s.TimelineStore.getTimeline('c1')!.items[0]).toMatchObject({ seq: 3 });
});
