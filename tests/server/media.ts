// Attachment storage: a reservation hands out upload addresses, the bytes are PUT there, and
// completion turns the reservation into an attachment. Downloads go to signed addresses that expire
// (a client asks GET /v1/media/<id> for fresh ones). Plain pictures get a thumbnail made here;
// encrypted uploads bring their own (already encrypted) thumbnail, since only the sender can make it.
import { createHmac, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { create } from '@bufbuild/protobuf';
import sharp from 'sharp';
import { AttachmentSchema, type Attachment } from './wire';

/** The largest file a client may send. */
export const MAX_UPLOAD_BYTES = 26_214_400;
const CHUNK = 65_536;
const TAG = 16;
/** The ciphertext of the largest file under the attachment cipher (a tag per 64 KiB chunk). */
export const MAX_ENCRYPTED_BYTES = MAX_UPLOAD_BYTES + Math.max(1, Math.ceil(MAX_UPLOAD_BYTES / CHUNK)) * TAG;
const THUMB_SIDE = 512;

export type UploadPart = 'file' | 'thumb';

interface Upload {
  id: string;
  ownerId: string;
  mime: string;
  /** Reserved size; the PUT must carry exactly this many bytes. */
  size: number;
  name: string;
  width: number;
  height: number;
  durationMs: number;
  encrypted: boolean;
  bytes?: Buffer;
  thumb?: Buffer;
  completed: boolean;
  /** Origin of the server as the client reached it, for the storage addresses. */
  origin: string;
}

export interface MediaSettings {
  /** How long a download address stays valid. */
  linkLifetimeMs: number;
  /** Uploads are read at this pace (0: as fast as they come), so a client's progress can be watched. */
  uploadBytesPerSec: number;
}

export class MediaStore {
  private readonly uploads = new Map<string, Upload>();
  private readonly secret = randomBytes(32);
  readonly settings: MediaSettings = { linkLifetimeMs: 3_600_000, uploadBytesPerSec: 0 };

  /** A reservation, or an error text when the request asks for more than a client may send. */
  reserve(
    ownerId: string,
    origin: string,
    meta: Partial<Omit<Upload, 'id' | 'ownerId' | 'origin'>>,
  ): { attachment_id: string; upload_url: string; thumb_upload_url?: string } | string {
    const encrypted = meta.encrypted ?? false;
    const size = meta.size ?? 0;
    if (!Number.isInteger(size) || size < 0) return 'size must be a whole number of bytes';
    if (size > (encrypted ? MAX_ENCRYPTED_BYTES : MAX_UPLOAD_BYTES)) return 'file too large';
    const id = randomUUID();
    this.uploads.set(id, {
      id,
      ownerId,
      origin,
      mime: meta.mime || 'application/octet-stream',
      size,
      name: meta.name ?? '',
      width: meta.width ?? 0,
      height: meta.height ?? 0,
      durationMs: meta.durationMs ?? 0,
      encrypted,
      completed: false,
    });
    const base = `${origin}/media-upload/${id}`;
    return { attachment_id: id, upload_url: base, ...(encrypted ? { thumb_upload_url: `${base}/thumb` } : {}) };
  }

  /** Stores uploaded bytes; an error text when the upload is unknown, done, or of another size. */
  put(id: string, part: UploadPart, bytes: Buffer): string | undefined {
    const upload = this.uploads.get(id);
    if (!upload || upload.completed) return 'no such upload';
    if (part === 'thumb') {
      if (!upload.encrypted) return 'no thumbnail address for this upload';
      if (bytes.length > 1024 * 1024) return 'thumbnail too large';
      upload.thumb = bytes;
      return undefined;
    }
    if (bytes.length !== upload.size) return `expected ${upload.size} bytes, got ${bytes.length}`;
    upload.bytes = bytes;
    return undefined;
  }

  /** Completes an upload of `ownerId`; undefined when it is unknown, not theirs or has no bytes. */
  async complete(id: string, ownerId: string): Promise<Attachment | undefined> {
    const upload = this.uploads.get(id);
    if (!upload || upload.ownerId !== ownerId || !upload.bytes) return undefined;
    if (!upload.completed && !upload.encrypted && upload.mime.startsWith('image/')) {
      upload.thumb = await thumbnailOf(upload.bytes);
    }
    upload.completed = true;
    return this.attachment(id);
  }

  /** The attachment with download addresses valid from now on. */
  attachment(id: string, now = Date.now()): Attachment | undefined {
    const upload = this.uploads.get(id);
    if (!upload || !upload.completed || !upload.bytes) return undefined;
    const expires = now + this.settings.linkLifetimeMs;
    const mime = upload.mime;
    return create(AttachmentSchema, {
      id,
      mime,
      size: BigInt(upload.bytes.length),
      name: upload.name,
      url: this.address(upload, 'file', expires),
      thumbUrl: upload.thumb ? this.address(upload, 'thumb', expires) : '',
      urlExpiresAtMs: BigInt(expires),
      kind: upload.encrypted ? '' : mime.startsWith('image/') ? 'image' : mime.startsWith('video/') ? 'video' : mime.startsWith('audio/') ? 'audio' : 'file',
      width: upload.width,
      height: upload.height,
      durationMs: BigInt(upload.durationMs),
      encrypted: upload.encrypted,
    });
  }

  ownerOf(id: string): string | undefined {
    return this.uploads.get(id)?.ownerId;
  }

  /** The bytes behind a download address; 'expired' or 'forbidden' when the address is not valid. */
  download(id: string, part: UploadPart, expires: number, signature: string, now = Date.now()): Buffer | 'expired' | 'forbidden' | undefined {
    const upload = this.uploads.get(id);
    if (!upload?.completed) return undefined;
    const expected = this.sign(id, part, expires);
    const given = Buffer.from(signature, 'hex');
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) return 'forbidden';
    if (now > expires) return 'expired';
    return part === 'thumb' ? upload.thumb : upload.bytes;
  }

  /** The server no longer keeps the file (a test control). */
  drop(id: string): boolean {
    return this.uploads.delete(id);
  }

  /** Reads an upload's body at the set pace. */
  readUpload = (req: NodeJS.ReadableStream): Promise<Buffer> => {
    const pace = this.settings.uploadBytesPerSec;
    return new Promise((resolve, reject) => {
      const chunks: Buffer[] = [];
      req.on('data', (chunk: Buffer) => {
        chunks.push(chunk);
        if (pace > 0) {
          req.pause();
          setTimeout(() => req.resume(), (chunk.length / pace) * 1000);
        }
      });
      req.on('end', () => resolve(Buffer.concat(chunks)));
      req.on('error', reject);
    });
  };

  private sign(id: string, part: UploadPart, expires: number): Buffer {
    return createHmac('sha256', this.secret).update(`${id}\n${part}\n${expires}`).digest();
  }

  private address(upload: Upload, part: UploadPart, expires: number): string {
    const path = part === 'thumb' ? `${upload.id}/thumb` : upload.id;
    return `${upload.origin}/media-download/${path}?exp=${expires}&sig=${this.sign(upload.id, part, expires).toString('hex')}`;
  }
}

/** A JPEG whose longest side is at most 512 px; none when the bytes are no picture sharp reads. */
async function thumbnailOf(bytes: Buffer): Promise<Buffer | undefined> {
  try {
    return await sharp(bytes).rotate().resize(THUMB_SIDE, THUMB_SIDE, { fit: 'inside', withoutEnlargement: true }).jpeg({ quality: 78 }).toBuffer();
  } catch {
    return undefined;
  }
}
