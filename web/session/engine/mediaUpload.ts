// Attachment uploads as the send pipeline uses them: reserve, PUT the bytes, complete.
// The encrypted variant belongs to the encryption module, which plugs it in with `setUploads`.
import { ApiClient, decodeJson, mediaUrl } from '../api';
import { AttachmentSchema, type Attachment } from '../realtime';
import { E2eeError, type SealedAttachment } from './e2eeBridge';

export interface MediaMeta {
  width?: number;
  height?: number;
  durationMs?: number;
}

export interface Uploads {
  plain(file: File, meta: MediaMeta, onProgress: (fraction: number) => void, signal: AbortSignal): Promise<Attachment>;
  encrypted(
    file: File,
    kind: string,
    meta: MediaMeta,
    onProgress: (fraction: number) => void,
    signal: AbortSignal,
  ): Promise<{ attachment: Attachment; sealed: SealedAttachment }>;
}

interface Reservation {
  attachment_id?: string;
  upload_url?: string;
}

/**
 * Progress counts the bytes handed to the network, not those the storage received: the whole file
 * is done only once the storage answered, so until then the share stops short of it.
 */
export const HANDED_OVER_SHARE = 0.99;

/** PUT with upload progress; network failures are type errors, so the send pipeline keeps the item. */
export function putWithProgress(
  url: string,
  body: Blob,
  type: string,
  onProgress: (fraction: number) => void,
  signal: AbortSignal,
): Promise<void> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', url);
    xhr.setRequestHeader('Content-Type', type);
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(Math.min(event.loaded / event.total, HANDED_OVER_SHARE));
    };
    xhr.onload = () => {
      if (xhr.status < 200 || xhr.status >= 300) {
        reject(new Error(`s3 ${xhr.status}`));
        return;
      }
      onProgress(1);
      resolve();
    };
    xhr.onerror = () => reject(new TypeError('s3 network'));
    xhr.onabort = () => reject(new DOMException('aborted', 'AbortError'));
    if (signal.aborted) {
      reject(new DOMException('aborted', 'AbortError'));
      return;
    }
    signal.addEventListener('abort', () => xhr.abort(), { once: true });
    xhr.send(body);
  });
}

export async function uploadPlain(
  file: File,
  meta: MediaMeta,
  onProgress: (fraction: number) => void,
  signal: AbortSignal,
): Promise<Attachment> {
  const type = file.type || 'application/octet-stream';
  const reservation = (await ApiClient.post<Reservation>('/v1/media/uploads', {
    mime: type,
    size: file.size,
    name: file.name,
    width: meta.width ?? 0,
    height: meta.height ?? 0,
    duration_ms: meta.durationMs ?? 0,
  })) ?? {};
  if (!reservation.attachment_id || !reservation.upload_url) throw new Error('upload reservation without address');
  await putWithProgress(mediaUrl(reservation.upload_url), file, type, onProgress, signal);
  const done = await ApiClient.post(`/v1/media/uploads/${encodeURIComponent(reservation.attachment_id)}/complete`, undefined, { signal });
  return decodeJson(AttachmentSchema, done ?? {});
}

let uploads: Uploads = {
  plain: uploadPlain,
  encrypted: async () => {
    throw new E2eeError('end-to-end encryption is not ready');
  },
};

export const getUploads = (): Uploads => uploads;

export function setUploads(next: Partial<Uploads>): void {
  uploads = { ...uploads, ...next };
}
