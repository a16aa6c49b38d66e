// What a lying server writes: a forged row reads as the chat's group at epoch 0, and a service
// that takes plaintext stores a plain send into a chat that has a group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mlsMessageHeader } from '../../web/e2ee/mlsHeader';
import { groupIdOf } from '../../web/e2ee/identity';
import { MlsDelivery } from './mls';
import { forgedEarlyContent } from './lies';
import { ContentType } from './wire';
import type { FakeChat } from './chats';

test("a forged row's header names the chat's real group at epoch 0", () => {
  const chatId = '0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b';
  const header = mlsMessageHeader(forgedEarlyContent(chatId));
  assert.deepEqual(header && { groupId: [...header.groupId], epoch: header.epoch }, { groupId: [...groupIdOf(chatId)], epoch: 0 });
});

test('a plaintext send into a chat with a group is refused, unless the service takes plaintext', () => {
  const mls = new MlsDelivery();
  mls.enabled = true;
  const chat = { id: 'chat', members: ['u'], messages: [] } as unknown as FakeChat;
  mls.groups.set('chat', { chatId: 'chat', epoch: 1, members: new Set(['d']), groupInfo: new Uint8Array() });
  const send = { senderId: 'u', clientMsgId: 'c', contentType: ContentType.TEXT, content: new TextEncoder().encode('hi') };
  assert.equal(mls.refuseSend(chat, send)?.code, 'e2e_required');
  mls.acceptPlain = true;
  assert.equal(mls.refuseSend(chat, send), null);
});
