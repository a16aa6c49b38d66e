// The bars of a voice note, drawn from its attachment id (the same on every client), not from the
// sound itself.
export const WAVEFORM_BARS = 36;

const FNV_OFFSET = 2_166_136_261;
const FNV_PRIME = 16_777_619;

export function waveformBars(seed: string, count: number = WAVEFORM_BARS): number[] {
  let h = FNV_OFFSET;
  // One step per character; a character outside the basic plane counts with its first unit.
  for (const character of seed) h = Math.imul(h ^ character.charCodeAt(0), FNV_PRIME);
  const bars: number[] = [];
  for (let i = 0; i < count; i++) {
    h = Math.imul(h ^ (i + 1), FNV_PRIME);
    bars.push(0.25 + ((h >>> 0) % 1000) / 1333);
  }
  return bars;
}
