// Side entries (edit, delete, reaction, poll vote, ...) applied to the items they name.
import { ContentType, type Message } from '../realtime';
import { contentText, fromUtf8, voteOptions } from './content';
import { ownBytes } from './ownBytes';
import type { TimelineItem } from './timelineTypes';

export const MAX_ORPHANS = 500;

/** One entry applied to its target; the same item when the entry changes nothing. */
export function applyEntry(target: TimelineItem, entry: Message): TimelineItem {
  const entrySeq = Number(entry.seq);
  const sender = entry.senderId;
  switch (entry.contentType) {
    case ContentType.EDIT:
      if (sender !== target.senderId) return target;
      return {
        ...target,
        content: ownBytes(entry.content),
        text: target.deleted ? '' : contentText(target.type, entry.content),
        editedAt: Number(entry.createdAtMs),
      };
    case ContentType.DELETE:
      if (target.deleted && target.text === '') return target;
      return { ...target, deleted: true, text: '' };
    case ContentType.REACTION: {
      const current = target.reactions.find((r) => r.userId === sender);
      if (current?.entrySeq !== undefined && current.entrySeq > entrySeq) return target;
      const reactions = target.reactions.filter((r) => r.userId !== sender);
      const emoji = fromUtf8(entry.content);
      if (emoji !== '') reactions.push({ userId: sender, emoji, at: Number(entry.createdAtMs), entrySeq });
      return { ...target, reactions };
    }
    case ContentType.POLL_VOTE: {
      const current = target.votes.find((v) => v.userId === sender);
      if (current?.entrySeq !== undefined && current.entrySeq > entrySeq) return target;
      const votes = target.votes.filter((v) => v.userId !== sender);
      const options = voteOptions(entry.content);
      if (options.length > 0) votes.push({ userId: sender, options, entrySeq });
      return { ...target, votes };
    }
    default:
      // MLS_COMMIT, IMPORTANT, MONEY_REQUEST_CANCEL: consumed, nothing to show.
      return target;
  }
}

/**
 * Applies new entries together with the held orphans, in seq order. Entries whose target is not
 * loaded become orphans (the newest 500 are kept). Unchanged input gives back the same lists.
 */
export function applySideEntries(
  items: TimelineItem[],
  orphans: Message[],
  entries: Message[],
): { items: TimelineItem[]; orphans: Message[] } {
  if (entries.length === 0 && orphans.length === 0) return { items, orphans };
  const bySeq = new Map<bigint, Message>();
  for (const entry of [...orphans, ...entries]) bySeq.set(entry.seq, entry);
  const all = [...bySeq.values()].sort((a, b) => (a.seq < b.seq ? -1 : a.seq > b.seq ? 1 : 0));
  const index = new Map<number, number>();
  items.forEach((item, i) => {
    if (item.seq !== 0) index.set(item.seq, i);
  });
  let out = items;
  const left: Message[] = [];
  for (const entry of all) {
    const at = index.get(Number(entry.targetSeq));
    if (entry.targetSeq === 0n || at === undefined) {
      left.push(entry);
      continue;
    }
    const next = applyEntry(out[at], entry);
    if (next !== out[at]) {
      if (out === items) out = [...items];
      out[at] = next;
    }
  }
  const kept = left.length > MAX_ORPHANS ? left.slice(left.length - MAX_ORPHANS) : left;
  const orphansSame = kept.length === orphans.length && kept.every((e, i) => e === orphans[i]);
  return { items: out, orphans: orphansSame ? orphans : kept };
}
