// The chat's group as this device holds it, and what a check of its members saw: small steps the
// parts of membership (publishing, joining, commits, re-checks) share.
import { seen, settled as settledRecord, type Seen } from './chatRecord';
import type { ManagerCore } from './core';

export async function hasGroup(m: ManagerCore, groupId: Uint8Array): Promise<boolean> {
  return m.atomic((d) => d.hasGroup(groupId));
}

/** The epoch of the chat's group on this device, or null when it has none. */
export async function groupEpoch(m: ManagerCore, groupId: Uint8Array): Promise<number | null> {
  return m.atomic((d) => (d.hasGroup(groupId) ? d.epoch(groupId) : null));
}

export async function deleteGroup(m: ManagerCore, groupId: Uint8Array): Promise<void> {
  await m.atomic((d) => d.deleteGroup(groupId));
}

/** What a re-check sees now: the chat's change count and member count. */
export function seenNow(m: ManagerCore, chatId: string): Seen {
  return seen(m.state.chats.of(chatId), m.deps.chat(chatId)?.memberCount);
}

/** The group matches the server's member list as read at `what`. */
export function settled(m: ManagerCore, chatId: string, what: Seen): void {
  settledRecord(m.state.chats.of(chatId), what, m.deps.now());
}
