// Message content conventions: what the `content` bytes of each content type hold.
import { ContentType } from '../realtime';

const utf8Decoder = new TextDecoder();
const utf8Encoder = new TextEncoder();

export const utf8 = (text: string): Uint8Array => utf8Encoder.encode(text);
export const fromUtf8 = (bytes: Uint8Array): string => utf8Decoder.decode(bytes);

/** Rows that change an earlier message (named by `target_seq`) and are never shown on their own. */
export const SIDE_ENTRY_TYPES: ReadonlySet<number> = new Set([
  ContentType.EDIT,
  ContentType.DELETE,
  ContentType.REACTION,
  ContentType.POLL_VOTE,
  ContentType.MLS_COMMIT,
  ContentType.IMPORTANT,
  ContentType.MONEY_REQUEST_CANCEL,
]);

export function isSideEntry(message: { contentType: number }): boolean {
  return SIDE_ENTRY_TYPES.has(message.contentType);
}

const TEXT_TYPES: ReadonlySet<number> = new Set([
  ContentType.TEXT,
  ContentType.IMAGE,
  ContentType.VIDEO,
  ContentType.FILE,
  ContentType.AUDIO,
]);

/** The plain text the screens show: the text or caption of text and media types, else empty. */
export function contentText(type: number, bytes: Uint8Array): string {
  return TEXT_TYPES.has(type) ? fromUtf8(bytes) : '';
}

/** JSON value of UTF-8 content; null when it does not parse. */
export function parseContentJson(bytes: Uint8Array): unknown {
  try {
    return JSON.parse(fromUtf8(bytes)) as unknown;
  } catch {
    return null;
  }
}

/** The option indexes of a POLL_VOTE entry: whole numbers only, ascending; empty means no vote. */
export function voteOptions(bytes: Uint8Array): number[] {
  if (bytes.length === 0) return [];
  const parsed = parseContentJson(bytes);
  const options = (parsed as { options?: unknown } | null)?.options;
  if (!Array.isArray(options)) return [];
  return options.filter((o): o is number => Number.isInteger(o)).sort((a, b) => a - b);
}

export type MlsRowStatus = 'failed' | 'refused' | 'early' | 'pending';

const PLAIN = 'plain';
const EARLY = 'early';

/** Status of an MLS row from the local placeholder in its content. */
export function mlsRowStatus(content: Uint8Array): MlsRowStatus {
  if (content.length === 0) return 'failed';
  if (content.length === 5) {
    const text = fromUtf8(content);
    if (text === PLAIN) return 'refused';
    if (text === EARLY) return 'early';
  }
  return 'pending';
}

/** "CONTENT_TYPE_" + the type's name for the REST send; an unnamed number goes out as TEXT. */
export function restContentTypeName(type: number): string {
  const name = ContentType[type] as string | undefined;
  return `CONTENT_TYPE_${name ?? 'TEXT'}`;
}

const IMAGE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/bmp']);

export type AttachmentKind = 'image' | 'video' | 'audio' | 'file';

/** The content type and attachment kind of a file being sent. */
export function contentTypeForFile(mime: string): { type: ContentType; kind: AttachmentKind } {
  if (IMAGE_TYPES.has(mime)) return { type: ContentType.IMAGE, kind: 'image' };
  if (mime.startsWith('video/')) return { type: ContentType.VIDEO, kind: 'video' };
  if (mime.startsWith('audio/')) return { type: ContentType.AUDIO, kind: 'audio' };
  return { type: ContentType.FILE, kind: 'file' };
}

/** The name and MIME type of a recorded voice note. */
export function voiceFile(recordingType: string, uuid: string): { name: string; mime: string } {
  const ext = recordingType.includes('mp4') ? 'm4a' : recordingType.includes('ogg') ? 'ogg' : 'webm';
  const mime = recordingType.split(';')[0].trim() || 'audio/webm';
  return { name: `voice_${uuid}.${ext}`, mime };
}

const VOICE_LEGACY_NAME = 'Голосовое сообщение.m4a';

export function isVoiceAttachment(attachment: { kind: string; name: string }): boolean {
  if (attachment.kind !== 'audio' && attachment.kind !== 'voice') return false;
  return attachment.name === '' || attachment.name === VOICE_LEGACY_NAME || attachment.name.startsWith('voice_');
}

/** The JSON content of a poll, keys in the order the other clients expect. */
export function pollContent(poll: { question: string; options: string[]; multiple: boolean }): Uint8Array {
  const options = poll.options.map((o) => o.trim()).filter((o) => o !== '');
  return utf8(JSON.stringify({ question: poll.question.trim(), options, multiple: poll.multiple }));
}

const JOINER = 0x200d;

function isModifier(cp: number): boolean {
  return (
    cp === 0xfe0e ||
    cp === 0xfe0f ||
    cp === 0x20e3 ||
    (cp >= 0x1f3fb && cp <= 0x1f3ff) ||
    (cp >= 0xe0020 && cp <= 0xe007f)
  );
}

const isRegionalIndicator = (cp: number) => cp >= 0x1f1e6 && cp <= 0x1f1ff;

/** The first emoji of a sticker's emoji text (joined sequences, modifiers and one flag kept whole). */
export function firstEmoji(text: string): string {
  const points = Array.from(text);
  if (points.length === 0) return '';
  let out = points[0];
  let regional = isRegionalIndicator(points[0].codePointAt(0)!) ? 1 : 0;
  let afterJoiner = points[0].codePointAt(0) === JOINER;
  for (let i = 1; i < points.length; i++) {
    const cp = points[i].codePointAt(0)!;
    if (afterJoiner) {
      out += points[i];
      afterJoiner = cp === JOINER;
      if (isRegionalIndicator(cp)) regional += 1;
      continue;
    }
    if (cp === JOINER) {
      out += points[i];
      afterJoiner = true;
    } else if (isModifier(cp)) {
      out += points[i];
    } else if (isRegionalIndicator(cp) && regional < 2) {
      out += points[i];
      regional += 1;
    } else {
      break;
    }
  }
  return out;
}
