// Opening one history part as the phone made it: the attachment cipher under the part key, then
// gzip (the platform's decompression stream), then the protobuf `HistoryPart`.
import { fromBinary } from '@bufbuild/protobuf';
import { HistoryPartSchema, readBounded, type HistoryPart } from '../../session';
import { AttachmentCipher } from '../attachments';

/**
 * The most a part may unpack to. Parts are uploads of at most 25 MiB; this leaves room for a
 * generous compression ratio while a small part that unpacks without end cannot exhaust the page.
 */
export const MAX_PART_BYTES = 256 * 1024 * 1024;

/** Unpacks gzip data; fails when it is not gzip or grows beyond `limit` bytes. */
export async function gunzip(data: Uint8Array, limit = MAX_PART_BYTES): Promise<Uint8Array> {
  const input = new ReadableStream<BufferSource>({
    start(controller) {
      controller.enqueue(data as Uint8Array<ArrayBuffer>);
      controller.close();
    },
  });
  const reader = input.pipeThrough(new DecompressionStream('gzip')).getReader();
  return readBounded(reader, limit, () => new Error('history part too large'));
}

export async function openHistoryPart(ciphertext: Uint8Array, key: Uint8Array): Promise<HistoryPart> {
  const packed = await AttachmentCipher.decrypt(ciphertext, key);
  return fromBinary(HistoryPartSchema, await gunzip(packed));
}
