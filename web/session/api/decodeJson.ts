// Reads a REST body into a wire-schema message by the protocol-buffers JSON mapping.
import { fromJson, type DescMessage, type JsonValue, type MessageShape } from '@bufbuild/protobuf';

export function decodeJson<Desc extends DescMessage>(messageType: Desc, json: unknown): MessageShape<Desc> {
  // Fields that a newer server adds must not break an older client.
  return fromJson(messageType, json as JsonValue, { ignoreUnknownFields: true });
}
