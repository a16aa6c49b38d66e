// Read marks of the fake server: a member has read what she sent, but a handshake row of the group
// (a commit, or a proposal sent in the open) moves no read mark, so a new device joining a chat's
// group neither clears her unread messages nor shows the others read ticks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeServer } from './app';
import { ContentType } from './wire';

/** The head of an MLSMessage: version mls10, then the wire format, then some body. */
const mlsMessage = (wireFormat: number) => new Uint8Array([0, 1, 0, wireFormat, 1, 7, 0, 0, 0, 0, 0, 0, 0, 1]);

test('what a member sends raises her read mark, unless it is a handshake row of the group', async () => {
  const server = await startFakeServer();
  try {
    const { state } = server;
    const cases: Array<[string, { contentType: number; content?: Uint8Array }, boolean]> = [
      ['a text', { contentType: ContentType.TEXT }, true],
      ['an encrypted message (private MLS message)', { contentType: ContentType.MLS, content: mlsMessage(2) }, true],
      ['a commit row', { contentType: ContentType.MLS_COMMIT, content: mlsMessage(1) }, false],
      ['a proposal (public MLS message)', { contentType: ContentType.MLS, content: mlsMessage(1) }, false],
    ];
    for (const [name, row, raises] of cases) {
      const alice = state.addUser({ name: 'Alice' }).id;
      const bob = state.addUser({ name: 'Bob' }).id;
      const chat = state.chats.addChat({ members: [alice, bob] });
      state.chats.addMessage({ chatId: chat.id, senderId: bob, content: new TextEncoder().encode('unread') });
      const sent = state.chats.addMessage({ chatId: chat.id, senderId: alice, ...row }).message;

      const expected = raises ? sent.seq : 0n;
      assert.equal(state.chats.view(chat, alice).lastReadSeq, expected, `${name}: her own read mark`);
      assert.equal(state.chats.view(chat, bob).peerLastReadSeq, expected, `${name}: the read ticks Bob sees`);
    }
  } finally {
    await server.close();
  }
});
