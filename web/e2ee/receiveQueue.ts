// The receive queue: the MLS rows the server delivers (a sync, a page, a push) wait per chat in
// seq order until the chat's queue processes them; gaps below them are fetched first (gaps.ts).
import type { Message } from '../session';
import type { ManagerCore } from './core';
import { fillGap } from './gaps';
import { changesMembers } from './membershipRows';
import { isMlsRow } from './opened';
import { drain } from './processing';
import { bindImported, fetchAfter, markEncrypted, pendingOf, unprocessed } from './receiving';

/**
 * What a row saying the chat's members changed sets off: bringing the chat's group in line with
 * them. That is the re-checks' part (rechecks.ts), which reads rows through this queue in its
 * turn, so the manager wires it in here (`onMembersChanged`) rather than this module importing it.
 */
let membersChanged: (m: ManagerCore, chatId: string) => void = () => undefined;

export function onMembersChanged(fn: (m: ManagerCore, chatId: string) => void): void {
  membersChanged = fn;
}

/**
 * Files the MLS rows of a sync, a page or a push; each chat that got some is drained. A row that
 * says the members changed marks its chat for bringing the group in line.
 */
export function receive(m: ManagerCore, rows: Message[], live = false): void {
  if (!m.ready) return;
  const touched = new Set<string>();
  for (const row of rows) {
    if (changesMembers(row)) membersChanged(m, row.chatId);
    if (!isMlsRow(row)) continue;
    markEncrypted(m, row.chatId, Number(row.seq));
    bindImported(m, row);
    if (!unprocessed(m, row)) continue;
    pendingOf(m, row.chatId).set(Number(row.seq), row);
    if (live) m.state.chats.of(row.chatId).live.add(Number(row.seq));
    touched.add(row.chatId);
  }
  for (const chatId of touched) kick(m, chatId);
}

export function kick(m: ManagerCore, chatId: string): void {
  m.quietly(
    m.locked(chatId, async () => {
      await fillGap(m, chatId);
      await drain(m, chatId);
    }),
    `drain ${chatId}`,
  );
}

/**
 * Receives what the server holds beyond the cursor: up to the last seq the chat list knows, or,
 * with `toServersLast`, up to the server's last row.
 */
export async function catchUp(m: ManagerCore, chatId: string, toServersLast = false): Promise<void> {
  const cursor = m.state.chats.peek(chatId)?.cursor;
  const last = toServersLast ? Number.MAX_SAFE_INTEGER : Number(m.deps.chat(chatId)?.lastSeq ?? 0n);
  if (cursor === undefined || last <= cursor) return;
  receive(m, await fetchAfter(m, chatId, cursor, last));
}
