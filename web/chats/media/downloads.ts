// Downloads of attachments: fresh links for plain ones, and for encrypted ones the ciphertext from
// the offline cache or the storage address, decrypted into an object URL shared by the page. Every
// piece of work is single-flight per attachment; a failure is forgotten, so the next call retries.
import { create } from '@bufbuild/protobuf';
import { ApiClient, ApiError, AttachmentSchema, decodeJson, mediaUrl, readBounded, type Attachment } from '../../session';
import type { PhoneLink } from '../chatsHost';
import { AttachmentExpired, NotOnPhone } from './errors';
import { MEDIA_CACHE_FILE_MAX, MEDIA_CACHE_MAX_BYTES, OBJECT_URL_BUDGET } from './limits';
import { MediaCache } from './mediaCache';
import { mediaCipher } from './mediaCipher';
import { documentUrlHost, ObjectUrlPool } from './objectUrls';
import { safeMediaType } from './safeMediaType';
import { SingleFlight } from './singleFlight';

const loads = new SingleFlight<string>();
const plainFromPhone = new SingleFlight<Attachment>();
const linkRefreshes = new SingleFlight<Attachment>();
export const objectUrls = new ObjectUrlPool(OBJECT_URL_BUDGET, documentUrlHost);
/** Attachment id -> id of the copy the phone uploaded of it, for the page's life. */
const phoneCopies = new Map<string, string>();

/** Where the ciphertext is cached: the attachment id (a wrong key only fails to decrypt it). */
const entryKey = (attachmentId: string, thumb: boolean) => `${attachmentId}${thumb ? ':t' : ':f'}`;

/** A short fingerprint of a key (64-bit FNV-1a in two lanes): never the key itself. */
function keyTag(key: Uint8Array): string {
  let a = 0x811c9dc5;
  let b = 0x050c5d1f;
  for (const byte of key) {
    a = Math.imul(a ^ byte, 0x01000193);
    b = Math.imul(b ^ byte, 0x01000193) ^ (a >>> 15);
  }
  return (a >>> 0).toString(16).padStart(8, '0') + (b >>> 0).toString(16).padStart(8, '0');
}

/**
 * Where the decrypted file lives and its load runs: the id with the sealed key. The id is the
 * server's word; an address found by it alone would show another message's file.
 */
const loadKey = (attachment: Attachment, thumb: boolean) =>
  `${entryKey(attachment.id, thumb)}:${keyTag(thumb ? attachment.thumbKey : attachment.key)}`;

/** The server's record of an attachment, with fresh addresses. */
export async function fetchAttachment(attachmentId: string): Promise<Attachment> {
  const body = await ApiClient.get(`/v1/media/${encodeURIComponent(attachmentId)}`);
  return decodeJson(AttachmentSchema, body ?? {});
}

/** A download longer than the file it stands for: not the file, whatever it is. */
export class MediaTooLong extends Error {
  constructor() {
    super('media longer than its file');
    this.name = 'MediaTooLong';
  }
}

/** The body of an answer, refused as soon as it runs past `limit` bytes (never read whole first). */
async function boundedBody(response: Response, limit: number): Promise<Uint8Array> {
  const declared = Number(response.headers.get('Content-Length') ?? NaN);
  const reader = response.body?.getReader();
  if (Number.isFinite(declared) && declared > limit) {
    void reader?.cancel();
    throw new MediaTooLong();
  }
  if (!reader) return new Uint8Array(await response.arrayBuffer());
  return readBounded(reader, limit, () => new MediaTooLong());
}

/** The bytes behind a storage address; with `limit`, no more than that many. */
export async function fetchMediaBytes(url: string, limit?: number): Promise<Uint8Array> {
  const response = await fetch(mediaUrl(url));
  if (!response.ok) throw new Error(`media ${response.status}`);
  if (limit !== undefined) return boundedBody(response, limit);
  return new Uint8Array(await response.arrayBuffer());
}

const isNotFound = (error: unknown) => error instanceof ApiError && error.status === 404;

/** The ciphertext of the thumbnail or full file: cache (under `entry`), stored address, then fresh links. */
async function ciphertextOf(
  attachment: Attachment,
  thumb: boolean,
  entry: string,
  limit?: number,
): Promise<{ bytes: Uint8Array; cached: boolean }> {
  const cached = await MediaCache.get(entry);
  if (cached) return { bytes: cached, cached: true };
  const stored = thumb ? attachment.thumbUrl : attachment.expired ? '' : attachment.url;
  if (stored) {
    try {
      return { bytes: await fetchMediaBytes(stored, limit), cached: false };
    } catch (error) {
      if (error instanceof MediaTooLong) throw error;
      // an old or expired address: ask for fresh ones below
    }
  }
  let record: Attachment;
  try {
    record = await fetchAttachment(attachment.id);
  } catch (error) {
    throw isNotFound(error) ? new AttachmentExpired() : error;
  }
  const fresh = thumb ? record.thumbUrl : record.url;
  if (!fresh) throw thumb ? new Error('no thumbnail') : new AttachmentExpired();
  return { bytes: await fetchMediaBytes(fresh, limit), cached: false };
}

/**
 * Steps of one load: key, ciphertext, decryption, object URL, and the cache filled behind it with
 * full files up to `fileMax`. The cached ciphertext is kept under `entry`, the object URL under
 * `urlKey`, the keys the views ask by.
 */
async function decryptToUrl(
  attachment: Attachment,
  thumb: boolean,
  entry: string,
  urlKey: string,
  fileMax = MEDIA_CACHE_FILE_MAX,
): Promise<string> {
  const key = thumb ? attachment.thumbKey : attachment.key;
  if (key.length === 0) throw new Error('no key');
  const cipher = await mediaCipher();
  // The sealed message tells the file's size: a download longer than its ciphertext is cut off
  // there rather than read whole (thumbnails carry no size).
  const size = Number(attachment.size);
  const limit = !thumb && size > 0 && cipher.sealedSize ? cipher.sealedSize(size) : undefined;
  const { bytes, cached } = await ciphertextOf(attachment, thumb, entry, limit);
  const plaintext = await cipher.decrypt(bytes, key);
  const type = thumb ? 'image/jpeg' : safeMediaType(attachment.mime);
  const url = objectUrls.put(urlKey, new Blob([plaintext], { type }));
  if (!cached && (thumb || bytes.byteLength <= fileMax)) {
    void MediaCache.store(entry, bytes);
  }
  return url;
}

/** Object URL of the decrypted thumbnail (`thumb`) or full file of an encrypted attachment. */
export function loadAttachment(attachment: Attachment, thumb = false): Promise<string> {
  const key = loadKey(attachment, thumb);
  const known = objectUrls.get(key);
  if (known) return Promise.resolve(known);
  const copyId = thumb ? undefined : phoneCopies.get(attachment.id);
  if (copyId) return loads.run(key, () => loadPhoneCopy(attachment, copyId, key));
  return loads.run(key, () => decryptToUrl(attachment, thumb, entryKey(attachment.id, thumb), key));
}

/**
 * The full file from the copy the phone uploaded. Without the phone it loads again only from that
 * copy or the cache, so the cache takes it up to its whole budget rather than the size limit of
 * other full files.
 */
async function loadPhoneCopy(attachment: Attachment, copyId: string, key: string): Promise<string> {
  const copy = create(AttachmentSchema, { ...attachment, id: copyId, url: '', expired: false });
  try {
    return await decryptToUrl(copy, false, entryKey(attachment.id, false), key, MEDIA_CACHE_MAX_BYTES);
  } catch (error) {
    // The server let the copy go too: the next fetch asks the phone again.
    if (error instanceof AttachmentExpired && phoneCopies.get(attachment.id) === copyId) phoneCopies.delete(attachment.id);
    throw error;
  }
}

async function phoneCopyId(attachment: Attachment, chatId: string, phone: PhoneLink): Promise<string> {
  const id = await phone.mediaFromPhone(chatId, attachment.id);
  if (!id) throw new NotOnPhone();
  return id;
}

/**
 * The full file of an encrypted attachment that the server no longer has, through a copy the
 * phone uploads. The copy is kept (address, the copy's id and cached ciphertext) under the
 * attachment's first id, so later loads of that id find it without the phone, also after the
 * page let its address go.
 */
export function fetchFromPhone(attachment: Attachment, chatId: string, phone: PhoneLink): Promise<string> {
  const key = loadKey(attachment, false);
  const known = objectUrls.get(key);
  if (known) return Promise.resolve(known);
  return loads.run(key, async () => {
    const remembered = phoneCopies.get(attachment.id);
    if (remembered) {
      try {
        return await loadPhoneCopy(attachment, remembered, key);
      } catch (error) {
        if (!(error instanceof AttachmentExpired)) throw error;
      }
    }
    const copyId = await phoneCopyId(attachment, chatId, phone);
    phoneCopies.set(attachment.id, copyId);
    return loadPhoneCopy(attachment, copyId, key);
  });
}

/** A plain attachment the phone uploaded again, with its fresh links. */
export function fetchPlainFromPhone(attachment: Attachment, chatId: string, phone: PhoneLink): Promise<Attachment> {
  return plainFromPhone.run(attachment.id, async () => {
    const record = await fetchAttachment(await phoneCopyId(attachment, chatId, phone));
    return create(AttachmentSchema, { ...attachment, url: record.url, thumbUrl: record.thumbUrl, expired: false });
  });
}

/** Fresh links for a plain attachment; a failure gives it marked expired. */
export function refreshLinks(attachment: Attachment): Promise<Attachment> {
  return linkRefreshes.run(attachment.id, async () => {
    try {
      const record = await fetchAttachment(attachment.id);
      const expired = record.expired || (!record.url && !record.thumbUrl);
      return create(AttachmentSchema, { ...attachment, url: record.url, thumbUrl: record.thumbUrl, expired });
    } catch (error) {
      if (!(error instanceof ApiError)) console.warn('media: links', error);
      return create(AttachmentSchema, { ...attachment, expired: true });
    }
  });
}

/** Forgets every load and revokes every address (the session ended). */
export function resetDownloads(): void {
  loads.clear();
  plainFromPhone.clear();
  linkRefreshes.clear();
  phoneCopies.clear();
  objectUrls.clear();
  MediaCache.reset();
}
