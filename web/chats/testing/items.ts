// Small builders for the chat screens' tests: timeline items, attachments and chats.
import { create, type MessageInitShape } from '@bufbuild/protobuf';
import {
  AttachmentSchema,
  ChatSchema,
  ChatType,
  ContentType,
  type Attachment,
  type Chat,
  type TimelineItem,
} from '../../session';

const encoder = new TextEncoder();

export const json = (value: unknown): Uint8Array => encoder.encode(JSON.stringify(value));

const TEXT_TYPES = new Set<number>([ContentType.TEXT, ContentType.IMAGE, ContentType.VIDEO, ContentType.FILE, ContentType.AUDIO]);

export function item(init: Partial<TimelineItem> & { seq?: number } = {}): TimelineItem {
  const seq = init.seq ?? 1;
  const type = init.type ?? ContentType.TEXT;
  const text = init.text ?? (TEXT_TYPES.has(type) && !init.content ? `message ${seq}` : '');
  return {
    key: seq !== 0 ? `s${seq}` : `c${init.clientMsgId ?? 'local'}`,
    chatId: 'c1',
    seq,
    id: `m${seq}`,
    senderId: 'u2',
    senderName: 'Bakyt',
    clientMsgId: `cm${seq}`,
    type,
    content: init.content ?? encoder.encode(text),
    text,
    replyToSeq: 0,
    createdAt: 1_000 * seq,
    editedAt: 0,
    deleted: false,
    attachments: [],
    forwarded: false,
    forwardCount: 0,
    reactions: [],
    votes: [],
    ...init,
  };
}

export function attachment(init: MessageInitShape<typeof AttachmentSchema> = {}): Attachment {
  return create(AttachmentSchema, { id: 'a1', ...init });
}

export function chat(init: MessageInitShape<typeof ChatSchema> = {}): Chat {
  return create(ChatSchema, { id: 'c1', type: ChatType.GROUP, title: 'Team', ...init });
}
