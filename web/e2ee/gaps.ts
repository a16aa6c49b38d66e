// Fetching the rows missing below a chat's waiting rows before they are processed: those between
// the cursor and the lowest waiting row, or, for the first rows this device hears of a chat, every
// row since it joined.
import type { Message } from '../session';
import { GAP_FETCH_LIMIT, GAP_FETCH_REQUESTS, type ManagerCore } from './core';
import { groupIdOf } from './identity';
import { join } from './joining';
import { isMlsRow } from './opened';
import { dealtWithHere, fetchAfter, fileFetched, sentBeforeJoin, setCursorAtLeast } from './receiving';

/**
 * The rows below `top` this device can read, fetched downwards page by page until a row sealed
 * before it joined (or the chat's first row); answers them and the seq just below them.
 */
async function fetchSinceJoin(m: ManagerCore, chatId: string, top: number): Promise<{ rows: Message[]; below: number }> {
  const rows: Message[] = [];
  let upTo = top;
  for (let request = 0; request < GAP_FETCH_REQUESTS && upTo > 0; request++) {
    const after = Math.max(0, upTo - GAP_FETCH_LIMIT);
    const page = await fetchAfter(m, chatId, after, upTo);
    const beforeJoin = page.filter((row) => isMlsRow(row) && sentBeforeJoin(m, row)).map((row) => Number(row.seq));
    if (beforeJoin.length > 0) {
      const below = Math.max(...beforeJoin);
      rows.push(...page.filter((row) => Number(row.seq) > below));
      return { rows, below };
    }
    rows.push(...page);
    upTo = after;
  }
  return { rows, below: upTo };
}

/** Fetches the rows between the cursor and the lowest pending row. */
export async function fillGap(m: ManagerCore, chatId: string): Promise<void> {
  const pending = m.state.chats.peek(chatId)?.pending;
  if (!pending || pending.size === 0) return;
  const low = Math.min(...pending.keys());
  if (m.state.chats.peek(chatId)?.cursor === undefined) {
    // The first rows this device hears of: it joins first (by its welcome, as processing the row
    // would), so that it knows from which epoch it can read.
    if (!(await m.atomic((d) => d.hasGroup(groupIdOf(chatId))))) await join(m, chatId);
  }
  const cursor = m.state.chats.peek(chatId)?.cursor;
  if (cursor === undefined) {
    // Every row since this device joined is fetched before the cursor passes it: the device holds
    // the keys for them, however many of their pushes were lost.
    const { rows, below } = await fetchSinceJoin(m, chatId, low - 1);
    m.state.chats.of(chatId).floor = below;
    await setCursorAtLeast(m, chatId, below);
    fileFetched(m, chatId, rows);
    return;
  }
  // Own messages opened when their rows came back count as dealt with. One only acked is fetched:
  // the server named its seq, and the row there may be another sender's.
  let dealt = cursor;
  while (dealtWithHere(m, chatId, dealt + 1)) dealt++;
  if (low <= dealt + 1) return;
  fileFetched(m, chatId, await fetchAfter(m, chatId, dealt, low - 1));
}
