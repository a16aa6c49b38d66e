// The messenger.v1 wire schema as the client uses it: the generated messages and enums, and the
// binary framing of the realtime connection (one Envelope per frame).
import { create, fromBinary, toBinary, type MessageInitShape } from '@bufbuild/protobuf';
import { EnvelopeSchema, type Envelope } from '../proto/gen/messenger/v1/ws_pb';

export * from '../proto/gen/messenger/v1/common_pb';
export * from '../proto/gen/messenger/v1/ws_pb';
export * from '../proto/gen/messenger/v1/history_pb';

/** The payload of an envelope: one case of its oneof. */
export type Payload = Envelope['payload'];
export type PayloadCase = NonNullable<Payload['case']>;
/** The value type carried by one payload case. */
export type PayloadValue<C extends PayloadCase> = Extract<Payload, { case: C }>['value'];
/** A payload written as {case, value} where value may be a plain init object. */
export type PayloadInit = NonNullable<MessageInitShape<typeof EnvelopeSchema>['payload']>;

/** Decodes one binary frame; null when the bytes are not an Envelope. */
export function decodeEnvelope(bytes: Uint8Array): Envelope | null {
  try {
    return fromBinary(EnvelopeSchema, bytes);
  } catch {
    return null;
  }
}

export function encodeEnvelope(requestId: string, payload: PayloadInit): Uint8Array {
  return toBinary(EnvelopeSchema, create(EnvelopeSchema, { requestId, payload }));
}
