// What a device makes of MLS rows, as pure functions: checking a decrypted row against the row
// that carried it, rebuilding an own message from its plaintext copy, and what the timeline shows
// for every row (the opened message, a placeholder, or the row as it came).
import { create, fromBinary, toBinary } from '@bufbuild/protobuf';
import { AttachmentSchema, ContentType, E2eContentSchema, MessageSchema, type Attachment, type E2eContent, type Message } from '../session';
import { decideView, type RowFacts, type StoredForRow } from './viewPolicy';

/**
 * What became of one MLS row on this device. `phone` marks a message imported from the phone: it
 * stands only for a row that this device found (or will find) sent before it joined, and gives way
 * to anything the device makes of the row itself. `replaced` is what this device had found of the
 * row before ("early"; "failed" only in records of older versions, which are dropped), put back
 * if the message is dropped. `ack` marks an own message placed at the seq the server's `Ack`
 * named: it counts only once the row there comes back as this user's own. `sealedId` marks a
 * message whose client message id is the sender's own word (sealed inside it, or this device's own
 * message): only such a message is recognised when a resend repeats it at another seq.
 */
export type OpenedRecord =
  | { s: 'ok'; m: Message; phone?: true; replaced?: 'failed' | 'early'; ack?: true; sealedId?: true }
  | { s: 'failed' }
  | { s: 'early' };

/** How an `opened` record is stored: an opened message as its binary encoding. */
export type StoredOpened =
  | { s: 'ok'; m: Uint8Array; phone?: true; replaced?: 'failed' | 'early'; ack?: true; sealedId?: true }
  | { s: 'failed' }
  | { s: 'early' };

const isPlaceholderState = (value: unknown): value is 'failed' | 'early' => value === 'failed' || value === 'early';

export function storedOpened(record: OpenedRecord): StoredOpened {
  if (record.s !== 'ok') return { s: record.s };
  const m = toBinary(MessageSchema, record.m);
  if (record.ack) return { s: 'ok', m, ack: true };
  if (!record.phone) return record.sealedId ? { s: 'ok', m, sealedId: true } : { s: 'ok', m };
  return record.replaced ? { s: 'ok', m, phone: true, replaced: record.replaced } : { s: 'ok', m, phone: true };
}

/** A stored record back in memory; null when it is not one. */
export function decodeOpened(record: StoredOpened | undefined): OpenedRecord | null {
  if (!record || typeof record !== 'object') return null;
  if (record.s === 'failed' || record.s === 'early') return { s: record.s };
  if (record.s !== 'ok' || !(record.m instanceof Uint8Array)) return null;
  try {
    const m = fromBinary(MessageSchema, record.m);
    if (record.ack === true) return { s: 'ok', m, ack: true };
    if (record.phone !== true) return record.sealedId === true ? { s: 'ok', m, sealedId: true } : { s: 'ok', m };
    return isPlaceholderState(record.replaced) ? { s: 'ok', m, phone: true, replaced: record.replaced } : { s: 'ok', m, phone: true };
  } catch {
    return null;
  }
}

/** Where a message is known by the client message id its sender gave it; '' when it is not. */
export function messageKey(record: OpenedRecord | undefined): string {
  if (record?.s !== 'ok' || record.phone || record.m.clientMsgId === '') return '';
  // An acked copy is this device's own message, but stands for its row only once the row comes
  // back as this user's; until then it never hides another row.
  if (!record.sealedId && !record.ack) return '';
  return `${record.m.senderId}\n${record.m.clientMsgId}`;
}

/** A message this device opened itself (or rebuilt from its own copy at the row's own echo). */
export const readableHere = (record: OpenedRecord | undefined): boolean => record?.s === 'ok' && !record.phone && !record.ack;

export const PLAIN_MARK = new TextEncoder().encode('plain');
export const EARLY_MARK = new TextEncoder().encode('early');

const SIDE_TYPES: ReadonlySet<number> = new Set([ContentType.EDIT, ContentType.REACTION, ContentType.POLL_VOTE, ContentType.IMPORTANT]);
const MAIN_TYPES: ReadonlySet<number> = new Set([
  ContentType.TEXT,
  ContentType.IMAGE,
  ContentType.VIDEO,
  ContentType.FILE,
  ContentType.AUDIO,
  ContentType.LOCATION,
  ContentType.CONTACT,
  ContentType.POLL,
  ContentType.TRANSFER,
  ContentType.MONEY_REQUEST,
  ContentType.MONEY_REQUEST_CANCEL,
  ContentType.STICKER,
]);

const isKnownType = (type: number) => (ContentType as unknown as Record<number, string | undefined>)[type] !== undefined;

/** Whether a type may travel inside an encrypted row (a side entry when the row names a target). */
function allowedInside(type: number, sideEntry: boolean): boolean {
  if (sideEntry) return SIDE_TYPES.has(type);
  return MAIN_TYPES.has(type) || !isKnownType(type);
}

const decoder = new TextDecoder();

/** An attachment of the row completed with what only the plaintext carries. */
function sealedAttachment(outer: Attachment, inner: Attachment): Attachment {
  return create(AttachmentSchema, {
    ...outer,
    kind: inner.kind,
    mime: inner.mime,
    name: inner.name,
    size: inner.size,
    width: inner.width,
    height: inner.height,
    durationMs: inner.durationMs,
    pages: inner.pages,
    key: inner.key,
    thumbKey: inner.thumbKey,
    encrypted: true,
  });
}

const FILE_TYPES: ReadonlySet<number> = new Set([
  ContentType.IMAGE,
  ContentType.VIDEO,
  ContentType.FILE,
  ContentType.AUDIO,
  ContentType.STICKER,
]);

/**
 * What an encrypted message keeps of attachments its plaintext does not list: a plain file
 * forwarded into the chat travels only outside, and only a message whose sealed type carries a
 * file has one. Anything else outside is the server's own addition. A plain file outside a message
 * that is no forward is not the sender's (its files always go sealed): it shows as a placeholder.
 */
function unsealedFile(outside: Attachment[], contentType: number, forwardCount: number): Attachment[] {
  const first = outside[0];
  if (!first || first.encrypted || !FILE_TYPES.has(contentType)) return [];
  return forwardCount > 0 ? [first] : [create(AttachmentSchema, { id: first.id, kind: first.kind, encrypted: true })];
}

/** The row as its plaintext content makes it; `attachments` as decided by the caller. */
function fromContent(
  row: Message,
  content: Pick<E2eContent, 'contentType' | 'content' | 'replyToSeq' | 'mentions' | 'forwardCount' | 'linkPreview'>,
  attachments: Attachment[],
): Message {
  const sideEntry = row.targetSeq !== 0n;
  return create(MessageSchema, {
    ...row,
    reactions: undefined,
    poll: undefined,
    importantAtMs: 0n,
    editedAtMs: 0n,
    contentType: content.contentType,
    content: content.content,
    replyToSeq: content.replyToSeq,
    mentions: content.mentions,
    forwardCount: sideEntry ? 0 : content.forwardCount,
    linkPreview: content.contentType === ContentType.TEXT && !sideEntry ? content.linkPreview : undefined,
    attachments,
  });
}

/** The opened message of a decrypted row, or null when the plaintext does not belong to the row. */
export function validateOpened(row: Message, sender: Uint8Array, data: Uint8Array): Message | null {
  const record = openedRecordOf(row, sender, data);
  return record?.m ?? null;
}

/**
 * The record of a decrypted row: its opened message, which carries the client message id sealed
 * inside it when the sender put one there (then marked `sealedId`); null when the plaintext does
 * not belong to the row.
 */
export function openedRecordOf(row: Message, sender: Uint8Array, data: Uint8Array): { s: 'ok'; m: Message; sealedId?: true } | null {
  if (!decoder.decode(sender).startsWith(`${row.senderId}/`)) return null;
  let content: E2eContent;
  try {
    content = fromBinary(E2eContentSchema, data);
  } catch {
    return null;
  }
  if (content.targetSeq !== row.targetSeq) return null;
  if (!allowedInside(content.contentType, row.targetSeq !== 0n)) return null;
  const sealed = row.attachments.some((a) => a.encrypted) || content.attachments.length > 0;
  if (sealed && row.attachments.length !== content.attachments.length) return null;
  const attachments = sealed
    ? row.attachments.map((a, i) => sealedAttachment(a, content.attachments[i]))
    : unsealedFile(row.attachments, content.contentType, content.forwardCount);
  const opened = fromContent(row, content, attachments);
  if (content.clientMsgId === '') return { s: 'ok', m: opened };
  opened.clientMsgId = content.clientMsgId;
  return { s: 'ok', m: opened, sealedId: true };
}

/** An own message rebuilt from the plaintext copy kept when it was sealed (no checks). */
export function mergeOwnCopy(copy: Message, row: Message): Message {
  const attachments =
    copy.attachments.length === 0
      ? unsealedFile(row.attachments, copy.contentType, copy.forwardCount)
      : copy.attachments.map((inner, i) => {
          const outer = row.attachments[i];
          if (!outer) return inner;
          // A plain file forwarded into the chat is the server's record as it is.
          const plain = !inner.encrypted && inner.key.length === 0;
          return plain && copy.forwardCount > 0 ? outer : sealedAttachment(outer, inner);
        });
  return fromContent(row, copy, attachments);
}

/** Whether a plaintext row that arrives after a chat became encrypted is refused. */
export function refusable(row: Message): boolean {
  if (row.deleted) return false;
  switch (row.contentType) {
    case ContentType.SYSTEM:
    case ContentType.CALL:
    case ContentType.MLS:
    case ContentType.MLS_COMMIT:
      return false;
    case ContentType.DELETE:
      return row.targetSeq === 0n;
    default:
      return true;
  }
}

/** A placeholder row: an MLS row whose content is a marker instead of the ciphertext. */
export function markedRow(row: Message, mark: Uint8Array): Message {
  return create(MessageSchema, { ...row, contentType: ContentType.MLS, content: mark });
}

/** The "plain" placeholder of a refused plaintext row: only the row's identity survives. */
export function refusedRow(row: Message): Message {
  return create(MessageSchema, {
    chatId: row.chatId,
    seq: row.seq,
    id: row.id,
    senderId: row.senderId,
    clientMsgId: row.clientMsgId,
    senderName: row.senderName,
    createdAtMs: row.createdAtMs,
    topicId: row.topicId,
    content: PLAIN_MARK,
    contentType: ContentType.MLS,
  });
}

/** What the view reads of a device's message state. */
export interface ViewState {
  me: string;
  opened(chatId: string, seq: number): OpenedRecord | undefined;
  ownCopy(clientMsgId: string): Message | undefined;
  cursor(chatId: string): number | undefined;
  /** The lowest seq known to carry an MLS row of the chat. */
  from(chatId: string): number | undefined;
  /** Where plaintext is refused from while no MLS row of the chat is known (the server named its group). */
  bound?(chatId: string): number | undefined;
  /** The row still waits to be processed on this device (assumed when not told). */
  toProcess?(row: Message): boolean;
  /** The device knows the row came before it joined the chat's group (not assumed). */
  beforeJoin?(row: Message): boolean;
  /** The first seq of the chat holding the message of this key (`messageKey`), if any. */
  firstSeq?(chatId: string, key: string): number | undefined;
}

/** The row is this user's own message of that client message id. */
export const ownEcho = (me: string, own: Message, row: Message): boolean =>
  row.contentType === ContentType.MLS && row.senderId === me && row.clientMsgId !== '' && row.clientMsgId === own.clientMsgId;

function storedFor(record: OpenedRecord | undefined): StoredForRow {
  if (!record) return 'nothing';
  if (record.s !== 'ok') return record.s;
  if (record.ack) return 'acked';
  return record.phone ? 'phone' : 'opened';
}

/** The facts of the view policy for an MLS row. */
export function rowFacts(row: Message, state: ViewState): RowFacts {
  const seq = Number(row.seq);
  const record = state.opened(row.chatId, seq);
  const cursor = state.cursor(row.chatId);
  return {
    mls: true,
    deleted: row.deleted,
    sideEntry: row.targetSeq !== 0n,
    stored: storedFor(record),
    phoneOver: record?.s === 'ok' && record.phone ? record.replaced : undefined,
    ackedIsThisRow: record?.s === 'ok' && record.ack === true && ownEcho(state.me, record.m, row),
    ownCopy: row.senderId === state.me && row.clientMsgId !== '' && state.ownCopy(row.clientMsgId) !== undefined,
    belowCursor: cursor !== undefined && seq <= cursor,
    toProcess: state.toProcess?.(row) ?? true,
    beforeJoin: state.beforeJoin?.(row) ?? false,
    repeat: isRepeat(row, record, state),
    afterStart: false,
    refusable: false,
  };
}

/** The record's message is held at a lower seq of the chat as well. */
function isRepeat(row: Message, record: OpenedRecord | undefined, state: ViewState): boolean {
  const key = messageKey(record);
  if (key === '' || !state.firstSeq) return false;
  const first = state.firstSeq(row.chatId, key);
  return first !== undefined && first < Number(row.seq);
}

/** What an MLS row shows now (the view policy's answer as a row); null when it shows nothing. */
export function openedOf(row: Message, state: ViewState): Message | null {
  const record = state.opened(row.chatId, Number(row.seq));
  switch (decideView(rowFacts(row, state))) {
    case 'opened':
    case 'phone':
      return record?.s === 'ok' ? record.m : null;
    case 'own':
      if (record?.s === 'ok' && record.ack) return record.m;
      return mergeOwnCopy(state.ownCopy(row.clientMsgId)!, row);
    case 'early':
      return markedRow(row, EARLY_MARK);
    case 'failed':
      return markedRow(row, new Uint8Array());
    case 'asSent':
      return row;
    default:
      return null;
  }
}

const PLAIN_ROW: RowFacts = {
  mls: false,
  deleted: false,
  sideEntry: false,
  stored: 'nothing',
  ackedIsThisRow: false,
  ownCopy: false,
  belowCursor: false,
  toProcess: false,
  beforeJoin: false,
  repeat: false,
  afterStart: false,
  refusable: false,
};

/** A row that carries MLS: a message or a commit. */
export const isMlsRow = (row: Message) => row.contentType === ContentType.MLS || row.contentType === ContentType.MLS_COMMIT;

/**
 * Where each chat's encryption starts as far as these rows can tell: the stored start, or a lower
 * MLS row of the same answer (a first answer is viewed before its rows are received). Only when
 * neither knows an MLS row does the bound from the server's group listing count: plaintext below
 * the first MLS row was written before the group began, however stale the listing's bound was.
 */
function encryptionStarts(answer: Message[], state: ViewState): (chatId: string) => number | undefined {
  const lowest = new Map<string, number>();
  for (const row of answer) {
    const seq = Number(row.seq);
    if (!isMlsRow(row) || seq <= 0) continue;
    const held = lowest.get(row.chatId);
    if (held === undefined || seq < held) lowest.set(row.chatId, seq);
  }
  // Once per chat: the stored start may ask the timeline, which is not to be walked for every row.
  const starts = new Map<string, number | undefined>();
  return (chatId) => {
    if (!starts.has(chatId)) starts.set(chatId, lowerStart(state.from(chatId), lowest.get(chatId)) ?? state.bound?.(chatId));
    return starts.get(chatId);
  };
}

/** The lower of two encryption starts, either of which may be unknown. */
export function lowerStart(a: number | undefined, b: number | undefined): number | undefined {
  if (a === undefined) return b;
  return b === undefined ? a : Math.min(a, b);
}

/**
 * The rows as the timeline takes them. `answer` is the whole server answer the rows came in; a
 * plaintext row at or after where the chat's encryption starts is refused (the row at the start
 * itself is an MLS row, so a plaintext one there is forged).
 */
export function viewRows(rows: Message[], state: ViewState, answer: Message[] = rows): Message[] {
  const startOf = encryptionStarts(answer, state);
  const out: Message[] = [];
  for (const row of rows) {
    if (row.contentType === ContentType.MLS) {
      const shown = row.deleted ? row : openedOf(row, state);
      if (shown) out.push(shown);
      continue;
    }
    const start = startOf(row.chatId);
    const plain: RowFacts = { ...PLAIN_ROW, afterStart: start !== undefined && Number(row.seq) >= start, refusable: refusable(row) };
    out.push(decideView(plain) === 'refused' ? refusedRow(row) : row);
  }
  return out;
}

/** Where the "encrypted" note goes among the items: before the first local item or the first at or after `start`. */
export function e2eNoteIndex(items: Array<{ seq: number }>, start: number | null, olderPages: boolean): number | null {
  if (start === null) return 0;
  const index = items.findIndex((item) => item.seq === 0 || item.seq >= start);
  if (index === -1) return items.length;
  if (index === 0 && olderPages) return null;
  return index;
}

/** Where a chat's encryption starts for the screens: null when encrypted from the visible start, undefined for no note. */
export function e2eStart(phoneFrom: number | undefined, encryptedFrom: number | undefined): number | null | undefined {
  if (phoneFrom !== undefined && phoneFrom > 0) return encryptedFrom !== undefined ? Math.min(phoneFrom, encryptedFrom) : phoneFrom;
  if (phoneFrom === 0) return encryptedFrom;
  return encryptedFrom !== undefined ? null : undefined;
}
