import { create } from '@bufbuild/protobuf';
import { expect, it } from 'vitest';
import { ChatSchema, ContentType, MessageSchema } from '../realtime';
import { chatAfterLiveRow } from './memberRows';
import { utf8 } from './content';

const chat = create(ChatSchema, { id: 'c1', lastSeq: 10n, memberCount: 3 });
const row = (seq: number, type: ContentType, content: string) =>
  create(MessageSchema, { chatId: 'c1', seq: BigInt(seq), contentType: type, content: utf8(content) });

it.each([
  ['a member added', row(11, ContentType.SYSTEM, '{"event":"member_added","target_id":"u4"}'), 11n, 4],
  ['a member joined by an invite', row(11, ContentType.SYSTEM, '{"event":"member_joined"}'), 11n, 4],
  ['a member removed', row(12, ContentType.SYSTEM, '{"event":"member_removed","target_id":"u3"}'), 12n, 2],
  ['a member left', row(11, ContentType.SYSTEM, '{"event":"member_left"}'), 11n, 2],
  ['another system row', row(11, ContentType.SYSTEM, '{"event":"title_changed","value":"x"}'), 11n, 3],
  ['a text that reads like a member row', row(11, ContentType.TEXT, '{"event":"member_left"}'), 11n, 3],
  ['a system row that is not JSON', row(11, ContentType.SYSTEM, 'member_left'), 11n, 3],
  ['a member row the entry already covers (a sync brought it)', row(10, ContentType.SYSTEM, '{"event":"member_left"}'), 10n, 3],
])('a live row moves the chat entry: %s', (_name, message, lastSeq, memberCount) => {
  const next = chatAfterLiveRow(chat, message);
  expect([next.lastSeq, next.memberCount]).toEqual([lastSeq, memberCount]);
});
