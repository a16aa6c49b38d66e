// Reactions grouped into chips: one per emoji, most used first.
import type { Reaction } from '../../session';

export interface ReactionGroup {
  emoji: string;
  count: number;
  mine: boolean;
}

/** Equal counts keep the order in which their emoji first appeared; empty emoji are skipped. */
export function groupReactions(reactions: Reaction[], meId: string): ReactionGroup[] {
  const groups = new Map<string, ReactionGroup>();
  for (const reaction of reactions) {
    if (reaction.emoji === '') continue;
    let group = groups.get(reaction.emoji);
    if (!group) {
      group = { emoji: reaction.emoji, count: 0, mine: false };
      groups.set(reaction.emoji, group);
    }
    group.count += 1;
    if (reaction.userId === meId) group.mine = true;
  }
  // Array.prototype.sort is stable, so ties keep the order of first appearance.
  return [...groups.values()].sort((a, b) => b.count - a.count);
}
