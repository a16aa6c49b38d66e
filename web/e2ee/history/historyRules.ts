// The pure rules of the phone-history transfer: progress from a part, where each chat's history
// begins and where its encryption starts, which early rows to ask the phone for, and whether
// loading earlier history should ask the phone.
import { HistoryStage, type HistoryChat, type HistoryPart } from '../../session';
import type { HistoryLink } from './historyLink';

/** Part indexes kept in `seen`. */
export const SEEN_KEPT = 500;
/** A request for earlier messages asks for at least this many and at most `ASK_MAX`. */
export const ASK_MIN = 50;
export const ASK_MAX = 100;

/** The latest `SEEN_KEPT` indexes, in the order they were handled. */
export function keepLatestSeen(seen: number[]): number[] {
  return seen.length > SEEN_KEPT ? seen.slice(seen.length - SEEN_KEPT) : seen;
}

const messageCount = (part: HistoryPart) => part.chats.reduce((sum, chat) => sum + chat.messages.length, 0);

/**
 * The lowest of the values and `start`, in one pass: a part may carry any number of messages, and
 * spreading them into `Math.min` overflows the stack near 120,000.
 */
function lowestOf(values: Iterable<number>, start = Number.POSITIVE_INFINITY): number {
  let lowest = start;
  for (const value of values) if (value < lowest) lowest = value;
  return lowest;
}

function* seqsOf(chat: HistoryChat): Iterable<number> {
  for (const message of chat.messages) yield Number(message.seq);
}

/**
 * Progress of a bulk or background part: a part of the old format (no stage) adds its messages and
 * can only raise the announced total to the listed one; a staged part says both itself. Answers
 * false for an answer to a request, which is no progress.
 */
export function applyProgress(link: HistoryLink, part: HistoryPart, listedTotal: number): boolean {
  if (part.stage === HistoryStage.ON_DEMAND) return false;
  if (part.stage === HistoryStage.UNSPECIFIED) {
    link.total = Math.max(link.total, listedTotal);
    link.sent += messageCount(part);
  } else {
    link.total = part.total;
    link.sent = part.done;
  }
  if (part.last) link.finished = true;
  return true;
}

/**
 * Where each chat's encryption starts, lowered by the part's `encrypted_from` values (a value of 0
 * leaves a known start alone and marks an unknown one 0). Answers the new map, or null when it did
 * not change.
 */
export function mergeE2eFrom(current: Record<string, number>, chats: HistoryChat[]): Record<string, number> | null {
  let next: Record<string, number> | null = null;
  for (const chat of chats) {
    if (chat.encryptedFrom === undefined) continue;
    const v = Number(chat.encryptedFrom);
    const known: number | undefined = (next ?? current)[chat.chatId];
    const value: number = v > 0 ? (known ? Math.min(known, v) : v) : (known ?? 0);
    if (value === known) continue;
    next = { ...(next ?? current), [chat.chatId]: value };
  }
  return next;
}

/** Lowers `begins` where a plain part reached a chat's start. Answers whether anything changed. */
export function mergeBegins(begins: Record<string, number>, part: HistoryPart): boolean {
  if (!part.plain) return false;
  let changed = false;
  for (const chat of part.chats) {
    if (!chat.reachedStart || chat.messages.length === 0) continue;
    const lowest = lowestOf(seqsOf(chat));
    if (begins[chat.chatId] === undefined || lowest < begins[chat.chatId]) {
      begins[chat.chatId] = lowest;
      changed = true;
    }
  }
  return changed;
}

export interface AskWindow {
  /** The request asks for messages below this seq. */
  before: number;
  limit: number;
  /** The lowest early seq the request is about. */
  lowest: number;
}

/**
 * The next request for a chat's early rows: those above 0, below what earlier answers covered and
 * not below where the phone said the history begins; null when none is left.
 */
export function askWindow(earlySeqs: number[], covered: number | undefined, begins: number | undefined): AskWindow | null {
  const wanted = earlySeqs.filter(
    (seq) => seq > 0 && (covered === undefined || seq < covered) && (begins === undefined || seq >= begins),
  );
  if (wanted.length === 0) return null;
  let highest = 0;
  for (const seq of wanted) if (seq > highest) highest = seq;
  return {
    before: highest + 1,
    limit: Math.min(ASK_MAX, Math.max(ASK_MIN, wanted.length)),
    lowest: lowestOf(wanted),
  };
}

/**
 * The lowest seq an answer covered: the request's bound and every returned message of the chat.
 * An answer that brought nothing for the chat covers the whole window, so the same request is not
 * sent again at once (the phone has nothing below it).
 */
export function coveredAfter(covered: number | undefined, before: number, returned: number[], windowLowest?: number): number {
  const lowest = lowestOf(returned, Math.min(covered ?? Number.POSITIVE_INFINITY, before));
  return returned.length === 0 && windowLowest !== undefined ? Math.min(lowest, windowLowest) : lowest;
}

export type OlderAnswer = 'none' | 'wait' | 'ask';

/** Whether loading earlier history of a chat below `beforeSeq` should ask the phone. */
export function olderDecision(
  begins: number | undefined,
  beforeSeq: number,
  asking: boolean,
): OlderAnswer {
  if (begins !== undefined && beforeSeq <= begins) return 'none';
  return asking ? 'wait' : 'ask';
}
