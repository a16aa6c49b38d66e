// The encrypted upload of a file: encrypted here with a fresh key, a thumbnail of a picture with a
// key of its own, and only the ciphertext's size and an opaque type told to the server. The name,
// type, dimensions and keys travel inside the sealed content (the sealed attachment returned).
import { create } from '@bufbuild/protobuf';
import {
  ApiClient,
  AttachmentSchema,
  decodeJson,
  mediaUrl,
  putWithProgress,
  type Attachment,
  type MediaMeta,
} from '../../session';
import { CIPHERTEXT_TYPE } from './limits';
import { mediaCipher, type Bytes } from './mediaCipher';
import { makeThumbnail } from './thumbnail';

/** The reply of POST /v1/media/uploads. */
interface Reservation {
  attachment_id?: string;
  upload_url?: string;
  thumb_upload_url?: string;
}

function aborted(): DOMException {
  return new DOMException('aborted', 'AbortError');
}

export async function uploadEncrypted(
  file: File,
  kind: string,
  meta: MediaMeta,
  onProgress: (fraction: number) => void,
  signal: AbortSignal,
): Promise<{ attachment: Attachment; sealed: Attachment }> {
  const cipher = await mediaCipher();
  const key = cipher.randomKey();
  const ciphertext = await cipher.encrypt(new Uint8Array(await file.arrayBuffer()), key);
  let thumb: { key: Uint8Array; bytes: Bytes } | null = null;
  if (kind === 'image') {
    const picture = await makeThumbnail(file);
    if (picture) {
      const thumbKey = cipher.randomKey();
      thumb = { key: thumbKey, bytes: await cipher.encrypt(picture, thumbKey) };
    }
  }
  if (signal.aborted) throw aborted();

  const reply = await ApiClient.post<Reservation>(
    '/v1/media/uploads',
    { encrypted: true, mime: CIPHERTEXT_TYPE, size: ciphertext.byteLength },
    { signal },
  );
  const reservation = reply ?? {};
  if (!reservation.attachment_id || !reservation.upload_url) throw new Error('upload reservation without address');
  await putWithProgress(mediaUrl(reservation.upload_url), new Blob([ciphertext]), CIPHERTEXT_TYPE, onProgress, signal);
  // Without an address for it the thumbnail is not sent, and its key must not be either.
  let thumbKey: Uint8Array = new Uint8Array();
  if (thumb && reservation.thumb_upload_url) {
    await putWithProgress(mediaUrl(reservation.thumb_upload_url), new Blob([thumb.bytes]), CIPHERTEXT_TYPE, () => undefined, signal);
    thumbKey = thumb.key;
  }
  const done = await ApiClient.post(`/v1/media/uploads/${encodeURIComponent(reservation.attachment_id)}/complete`, undefined, { signal });
  const attachment = decodeJson(AttachmentSchema, done ?? {});
  const sealed = create(AttachmentSchema, {
    kind,
    mime: file.type || CIPHERTEXT_TYPE,
    name: file.name,
    size: BigInt(file.size),
    width: meta.width ?? 0,
    height: meta.height ?? 0,
    durationMs: BigInt(meta.durationMs ?? 0),
    encrypted: true,
    key,
    thumbKey,
  });
  return { attachment, sealed };
}
