// Every push the sync engine handles, as the fake server sends it: read and delivered marks, pins
// with their version rule, removal from a chat, and the edits, deletions, reactions and votes of
// another member.
import { afterEach, expect, it, vi } from 'vitest';
import { addChat, addUser, control, eventually, login, openPage, peerSocket, serverMessage, type Login, type Page } from './harness';

let running: Array<() => void> = [];

afterEach(async () => {
  running.forEach((stop) => stop());
  running = [];
  await control('clear-controls', {});
});

interface World {
  p: Page;
  chatId: string;
  alice: string;
  bob: string;
  bobSession: Login;
}

let pushes = 0;
/** A frame to Alice's sockets, as the server would push it. */
const push = (w: World, payload: Record<string, unknown>) =>
  control('push', { user_id: w.alice, envelope: { requestId: `push-${++pushes}`, ...payload } });

/** What Bob's own device asks the server (the server then pushes it to Alice). */
async function asBob(w: World, payload: Parameters<Page['encodeEnvelope']>[1]) {
  const peer = await peerSocket(w.bobSession, w.p);
  await peer.request(payload);
  peer.close();
}

const chatOf = (w: World) => w.p.ChatsStore.getChat(w.chatId);
const first = (w: World) => w.p.TimelineStore.getTimeline(w.chatId)?.items[0];
const utf8 = (text: string) => new TextEncoder().encode(text);

it.each<[string, (w: World) => Promise<unknown>, (w: World) => unknown, unknown]>([
  [
    'a read mark of the other member raises theirs',
    (w) => control('marks', { chat_id: w.chatId, user_id: w.bob, read_seq: 2 }),
    (w) => chatOf(w)?.peerLastReadSeq,
    2n,
  ],
  [
    'an own read mark from another device raises ours and clears "marked unread"',
    async (w) => {
      w.p.ChatsStore.patch(w.chatId, (chat) => ({ ...chat, markedUnread: true }));
      await control('marks', { chat_id: w.chatId, user_id: w.alice, read_seq: 1 });
    },
    (w) => [chatOf(w)?.lastReadSeq, chatOf(w)?.markedUnread],
    [1n, false],
  ],
  [
    'a delivered mark of the other member raises theirs; an own one changes nothing',
    async (w) => {
      await push(w, { messageDelivered: { chatId: w.chatId, lastDeliveredSeq: '2', userId: w.alice } });
      await control('marks', { chat_id: w.chatId, user_id: w.bob, delivered_seq: 1 });
    },
    (w) => chatOf(w)?.peerLastDeliveredSeq,
    1n,
  ],
  [
    'pins take the push of the same or a newer version only',
    async (w) => {
      await push(w, { messagePin: { chatId: w.chatId, seq: '1', pinned: true, pinnedSeqs: ['1'], version: '2' } });
      await push(w, { messagePin: { chatId: w.chatId, seq: '2', pinned: true, pinnedSeqs: ['1', '2'], version: '1' } });
      await push(w, { messagePin: { chatId: w.chatId, seq: '1', pinned: false, pinnedSeqs: ['2'], version: '2' } });
    },
    (w) => [chatOf(w)?.pinnedSeqs, chatOf(w)?.pinsVersion],
    [[2n], 2n],
  ],
  [
    'taken out of the chat, the chat and its messages go',
    (w) => control('remove-member', { chat_id: w.chatId, user_id: w.alice }),
    (w) => [chatOf(w), w.p.TimelineStore.getTimeline(w.chatId)],
    [undefined, undefined],
  ],
  [
    "the author's edit changes the text",
    (w) => asBob(w, { case: 'messageEdit', value: { chatId: w.chatId, seq: 1n, content: utf8('edited') } }),
    (w) => [first(w)?.text, (first(w)?.editedAt ?? 0) > 0],
    ['edited', true],
  ],
  [
    'a deletion empties the message',
    (w) => asBob(w, { case: 'messageDelete', value: { chatId: w.chatId, seq: 1n } }),
    (w) => [first(w)?.deleted, first(w)?.text],
    [true, ''],
  ],
  [
    "a reaction brings the message's whole set",
    (w) => asBob(w, { case: 'messageReact', value: { chatId: w.chatId, seq: 1n, emoji: '👍' } }),
    (w) => first(w)?.reactions.map((r) => [r.userId, r.emoji]),
    [[expect.any(String), '👍']],
  ],
  [
    "a vote brings the poll's whole set of votes",
    (w) =>
      push(w, {
        pollVote: { chatId: w.chatId, seq: '1', userId: w.bob, options: [1], results: { votes: [{ userId: w.bob, options: [0, 2] }] } },
      }),
    (w) => first(w)?.votes.map((v) => v.options),
    [[0, 2]],
  ],
])('%s', async (_name, act, observe, expected) => {
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const chatId = await addChat([alice, bob]);
  await serverMessage(chatId, bob, 'one', false);
  await serverMessage(chatId, bob, 'two', false);
  const bobSession = await login(bob);
  const p = await openPage(await login(alice));
  void p.SyncEngine.start();
  running.push(() => p.SyncEngine.stop(false));
  await eventually(() => p.ConnectionStore.getState().status === 'online' && p.TimelineStore.getTimeline(chatId)?.items.length === 2);

  const w: World = { p, chatId, alice, bob, bobSession };
  await act(w);
  await vi.waitFor(() => expect(observe(w)).toEqual(expected), { timeout: 5_000 });
});
