// The pinned messages the bar pages through.
import type { Chat } from '../../session';

/** Pinned seqs above the cleared point, ascending. */
export function visiblePins(chat: Pick<Chat, 'pinnedSeqs' | 'clearedSeq'>): number[] {
  return chat.pinnedSeqs
    .filter((seq) => seq > chat.clearedSeq)
    .map(Number)
    .sort((a, b) => a - b);
}

/** After a click the bar shows the previous pin; from the oldest it wraps to the newest. */
export function previousPinIndex(index: number, count: number): number {
  if (count <= 1) return index;
  return index <= 0 ? count - 1 : index - 1;
}

/** The last four pins drawn as ticks, with the position of each among all pins. */
export function pinTicks(count: number): number[] {
  const first = Math.max(0, count - 4);
  return Array.from({ length: count - first }, (_, i) => first + i);
}
