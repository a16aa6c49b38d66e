// Attachment uploads: a reservation hands out an upload address, the bytes are PUT there, and
// completion turns the reservation into an attachment with a download address.
import { randomUUID } from 'node:crypto';
import { create } from '@bufbuild/protobuf';
import { AttachmentSchema, type Attachment } from './wire';

interface Upload {
  id: string;
  ownerId: string;
  mime: string;
  size: number;
  name: string;
  width: number;
  height: number;
  durationMs: number;
  encrypted: boolean;
  bytes?: Buffer;
  completed: boolean;
  /** Origin of the server as the client reached it, for download addresses. */
  origin: string;
}

export class MediaStore {
  private readonly uploads = new Map<string, Upload>();

  reserve(ownerId: string, origin: string, meta: Partial<Omit<Upload, 'id' | 'ownerId' | 'origin'>>): { attachment_id: string; upload_url: string } {
    const id = randomUUID();
    this.uploads.set(id, {
      id,
      ownerId,
      origin,
      mime: meta.mime ?? 'application/octet-stream',
      size: meta.size ?? 0,
      name: meta.name ?? '',
      width: meta.width ?? 0,
      height: meta.height ?? 0,
      durationMs: meta.durationMs ?? 0,
      encrypted: meta.encrypted ?? false,
      completed: false,
    });
    return { attachment_id: id, upload_url: `${origin}/media-upload/${id}` };
  }

  put(id: string, bytes: Buffer): boolean {
    const upload = this.uploads.get(id);
    if (!upload || upload.completed) return false;
    upload.bytes = bytes;
    return true;
  }

  /** Completes an upload of `ownerId`; undefined when it is unknown, not theirs or has no bytes. */
  complete(id: string, ownerId: string): Attachment | undefined {
    const upload = this.uploads.get(id);
    if (!upload || upload.ownerId !== ownerId || !upload.bytes) return undefined;
    upload.completed = true;
    upload.size = upload.bytes.length;
    return this.attachment(id);
  }

  attachment(id: string): Attachment | undefined {
    const upload = this.uploads.get(id);
    if (!upload || !upload.completed) return undefined;
    return create(AttachmentSchema, {
      id,
      mime: upload.mime,
      size: BigInt(upload.size),
      name: upload.name,
      url: `${upload.origin}/media-download/${id}`,
      kind: upload.mime.startsWith('image/') ? 'image' : upload.mime.startsWith('video/') ? 'video' : upload.mime.startsWith('audio/') ? 'audio' : 'file',
      width: upload.width,
      height: upload.height,
      durationMs: BigInt(upload.durationMs),
      encrypted: upload.encrypted,
    });
  }

  bytes(id: string): Buffer | undefined {
    const upload = this.uploads.get(id);
    return upload?.completed ? upload.bytes : undefined;
  }
}
