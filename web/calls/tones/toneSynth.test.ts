import { describe, expect, it } from 'vitest';
import { addBellNote, ringbackTone, ringtoneTone } from './toneSynth';

const peak = (samples: Float32Array, from = 0, to = samples.length) =>
  samples.slice(from, to).reduce((max, s) => Math.max(max, Math.abs(s)), 0);

describe('call tones', () => {
  it('ringback: one faded second of 425 Hz at most 0.35, then four silent seconds', () => {
    const { rate, samples } = ringbackTone();
    expect([rate, samples.length]).toEqual([16_000, 80_000]);
    expect(peak(samples)).toBeLessThanOrEqual(0.35);
    expect(peak(samples, 7_000, 9_000)).toBeGreaterThan(0.34);
    expect(samples[0]).toBe(0);
    expect(Math.abs(samples[40])).toBeLessThan(0.05); // 2.5 ms into the fade-in
    expect(peak(samples, 16_000)).toBe(0);
  });

  it('ringtone: 3.2 s at 24 kHz scaled to a peak of 0.8', () => {
    const { rate, samples } = ringtoneTone();
    expect([rate, samples.length]).toEqual([24_000, 76_800]);
    expect(peak(samples)).toBeCloseTo(0.8, 6);
  });

  it('a bell note running past the end continues at the start; partials above 0.45 x rate are left out', () => {
    const rate = 1_000;
    const wrapped = new Float32Array(100);
    addBellNote(wrapped, rate, 0.09, 50, 1);
    // Started at sample 90, so samples 0..9 hold its continuation.
    expect(peak(wrapped, 0, 10)).toBeGreaterThan(0);
    // At 100 Hz and 1 kHz the 4th partial (400 Hz) stays and the 10th (1 kHz, above 450 Hz) goes.
    const note = new Float32Array(2_000);
    addBellNote(note, rate, 0, 100, 1);
    const decay = 0.12 + 160 / 100;
    const t = 0.05;
    const twoPartials =
      Math.exp(-t / decay) * Math.sin(2 * Math.PI * 100 * t) + 0.3 * Math.exp((-t * 5) / decay) * Math.sin(2 * Math.PI * 400 * t);
    expect(note[50]).toBeCloseTo(twoPartials, 5);
  });
});
