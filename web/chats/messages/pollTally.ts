// A poll's results from the votes of its message.
import type { Vote } from '../../session';

export interface PollTally {
  counts: number[];
  /** Whole percentages of all counted answers; 0 everywhere when nobody voted. */
  percents: number[];
  voters: number;
  mine: number[];
}

export function tallyPoll(optionCount: number, votes: Vote[], meId: string): PollTally {
  const counts = new Array<number>(optionCount).fill(0);
  let voters = 0;
  let mine: number[] = [];
  for (const vote of votes) {
    if (vote.options.length > 0) voters += 1;
    if (vote.userId === meId) mine = vote.options;
    for (const option of vote.options) {
      if (option >= 0 && option < optionCount) counts[option] += 1;
    }
  }
  const total = counts.reduce((sum, n) => sum + n, 0);
  const percents = counts.map((n) => (total === 0 ? 0 : Math.round((n / total) * 100)));
  return { counts, percents, voters, mine };
}

/** A result bar is never narrower than 2 %, so an empty option still shows its track. */
export const barWidth = (percent: number): number => Math.max(2, percent);

/** Toggles an option in a multiple-answer selection, kept in ascending order. */
export function toggleOption(selection: number[], option: number): number[] {
  return selection.includes(option)
    ? selection.filter((o) => o !== option)
    : [...selection, option].sort((a, b) => a - b);
}
