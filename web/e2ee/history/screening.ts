// What of a history part may enter the chats. Parts are protected only by the link's key agreement
// and the cipher's tags, and whoever knows the link's public key (it travelled in the QR code) can
// make one, so every message must fit what this device already knows of the chat:
//   - the chat is one of the user's chats, and the message says it belongs to that chat;
//   - its seq is one the server has handed out (above 0, at most the chat's last seq);
//   - in a one-to-one chat the sender is one of its two people;
//   - where the timeline holds the server's row for that seq, the sender is the row's sender and
//     the row was sent before this device could read the chat ("early"): history is what was said
//     before this device joined, never a row it shows readable, a refused plaintext, a group
//     change, or a row of its own epochs that failed to open.
// A message whose row the timeline does not hold yet, or holds unopened, waits for it: it is
// stored, not shown, and the manager lets it stand only if the row ends "early". Only below where
// the server's history for this device starts, where no row will ever come, is it shown at once.
// Rows this device decrypted itself are never replaced either (the manager's import skips them).
import type { HistoryChat, Message } from '../../session';

export interface ScreenChat {
  lastSeq: number;
  /** The server's history for this device starts after this seq (0: it holds the whole history). */
  historyStart: number;
  /** The other person of a one-to-one chat; null for other chats. */
  peerId: string | null;
}

export interface ScreenRow {
  senderId: string;
  /** What the row shows: "early", "pending" or "failed" placeholders, else readable (or refused). */
  status: 'early' | 'pending' | 'failed' | 'readable';
}

export interface ScreenContext {
  myUserId: string;
  chat(chatId: string): ScreenChat | undefined;
  /** The server's row at this seq as the chat's timeline holds it, when it is loaded. */
  row(chatId: string, seq: number): ScreenRow | undefined;
}

export type RefusalReason = 'unknown chat' | 'other chat' | 'seq' | 'sender' | 'readable row' | 'failed row';

export interface Screened {
  /** Per chat, the messages to show now and, marked `awaitRow`, those waiting for their row. */
  accepted: Array<{ chatId: string; messages: Message[]; awaitRow?: true }>;
  refused: Array<{ chatId: string; seq: number; reason: RefusalReason }>;
}

function refusal(message: Message, chatId: string, chat: ScreenChat, ctx: ScreenContext): RefusalReason | null {
  if (message.chatId !== chatId) return 'other chat';
  const seq = Number(message.seq);
  if (seq <= 0 || seq > chat.lastSeq) return 'seq';
  if (chat.peerId !== null && message.senderId !== ctx.myUserId && message.senderId !== chat.peerId) return 'sender';
  const row = ctx.row(chatId, seq);
  if (row && row.senderId !== message.senderId) return 'sender';
  if (row?.status === 'readable') return 'readable row';
  if (row?.status === 'failed') return 'failed row';
  return null;
}

export function screenHistory(chats: HistoryChat[], ctx: ScreenContext): Screened {
  const screened: Screened = { accepted: [], refused: [] };
  for (const entry of chats) {
    const chatId = entry.chatId;
    const chat = ctx.chat(chatId);
    const now: Message[] = [];
    const later: Message[] = [];
    for (const message of entry.messages) {
      const reason = chat ? refusal(message, chatId, chat, ctx) : 'unknown chat';
      const seq = Number(message.seq);
      const row = ctx.row(chatId, seq);
      if (reason) screened.refused.push({ chatId, seq, reason });
      else if (row ? row.status === 'early' : seq <= chat!.historyStart) now.push(message);
      else later.push(message);
    }
    if (now.length > 0) screened.accepted.push({ chatId, messages: now });
    if (later.length > 0) screened.accepted.push({ chatId, messages: later, awaitRow: true });
  }
  return screened;
}
