import { create, toBinary, fromBinary } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { decodeJson } from '../api';
import { ContentType, EnvelopeSchema, MessageSchema, SyncResult_ChatDiffSchema, decodeEnvelope, encodeEnvelope } from './wire';

describe('wire schema', () => {
  it('reads REST bodies by either field name, 64-bit values as text or number, enums by name or number', () => {
    const bodies = [
      { chat_id: 'c', seq: '9007199254740993', content_type: 'CONTENT_TYPE_POLL', unknown_field: { x: 1 } },
      { chatId: 'c', seq: 9007199254740993n.toString(), contentType: 10 },
    ];
    for (const body of bodies) {
      const message = decodeJson(MessageSchema, body);
      expect(message.chatId).toBe('c');
      expect(message.seq).toBe(9007199254740993n);
      expect(message.contentType).toBe(ContentType.POLL);
    }
    expect(decodeJson(MessageSchema, { seq: 42 }).seq).toBe(42n);
  });

  it('keeps a content type number the enum does not name', () => {
    const bytes = toBinary(MessageSchema, create(MessageSchema, { contentType: 99 as ContentType }));
    expect(fromBinary(MessageSchema, bytes).contentType).toBe(99);
  });

  it('tells an absent device_delivered_seq from a present 0', () => {
    const absent = fromBinary(SyncResult_ChatDiffSchema, toBinary(SyncResult_ChatDiffSchema, create(SyncResult_ChatDiffSchema, {})));
    const zero = fromBinary(
      SyncResult_ChatDiffSchema,
      toBinary(SyncResult_ChatDiffSchema, create(SyncResult_ChatDiffSchema, { deviceDeliveredSeq: 0n })),
    );
    expect(absent.deviceDeliveredSeq).toBeUndefined();
    expect(zero.deviceDeliveredSeq).toBe(0n);
  });

  it('frames one envelope per message; bytes that are not an envelope decode to null', () => {
    const bytes = encodeEnvelope('w1-1', { case: 'ping', value: { clientTimeMs: 5n } });
    const envelope = decodeEnvelope(bytes)!;
    expect(envelope.requestId).toBe('w1-1');
    expect(envelope.payload).toMatchObject({ case: 'ping', value: { clientTimeMs: 5n } });
    expect(decodeEnvelope(new Uint8Array([0xff, 0xff, 0xff]))).toBeNull();
    expect(decodeEnvelope(toBinary(EnvelopeSchema, create(EnvelopeSchema, { requestId: 'x' })))!.payload.case).toBeUndefined();
  });
});
