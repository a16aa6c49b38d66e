// The two call tones, synthesized: the ringback the caller hears while the callee's device rings
// (1 s of 425 Hz every 5 s) and the bell ringtone of an incoming call. Each is one mono buffer of
// float samples meant to play in a loop.

export interface Tone {
  rate: number;
  samples: Float32Array<ArrayBuffer>;
}

/** Rises and falls over 10 ms at both ends of the first second. */
function fade(t: number): number {
  const a = Math.min(t, 1 - t) / 0.01;
  if (a >= 1) return 1;
  if (a <= 0) return 0;
  return 0.5 - 0.5 * Math.cos(Math.PI * a);
}

export function ringbackTone(): Tone {
  const rate = 16_000;
  const samples = new Float32Array(rate * 5);
  for (let i = 0; i < rate; i++) {
    const t = i / rate;
    samples[i] = 0.35 * fade(t) * Math.sin(2 * Math.PI * 425 * t);
  }
  return { rate, samples };
}

const PARTIALS: ReadonlyArray<readonly [multiple: number, weight: number, decay: number]> = [
  [1, 1, 1],
  [4, 0.3, 5],
  [10, 0.08, 16],
];

/** Adds a decaying bell note; a note running past the end continues at the start. */
export function addBellNote(buffer: Float32Array, rate: number, start: number, frequency: number, gain: number): void {
  const decayTime = 0.12 + 160 / frequency;
  const length = Math.min(Math.round(7 * decayTime * rate), buffer.length);
  const offset = Math.round(start * rate);
  const partials = PARTIALS.filter(([multiple]) => frequency * multiple <= 0.45 * rate);
  for (let i = 0; i < length; i++) {
    const t = i / rate;
    let sum = 0;
    for (const [multiple, weight, decay] of partials) {
      sum += weight * Math.exp((-t * decay) / decayTime) * Math.sin(2 * Math.PI * frequency * multiple * t);
    }
    buffer[(offset + i) % buffer.length] += gain * Math.min(1, t / 0.002) * sum;
  }
}

const RINGTONE_NOTES: ReadonlyArray<readonly [start: number, frequency: number, gain: number]> = [
  [0, 440, 0.45],
  [0, 1318.51, 1],
  [0.1, 1108.73, 0.75],
  [0.2, 880, 0.75],
  [0.3, 1108.73, 0.75],
  [0.4, 1318.51, 0.95],
  [0.9, 369.99, 0.45],
  [0.9, 1479.98, 1],
  [1.0, 1318.51, 0.75],
  [1.1, 1108.73, 0.75],
  [1.2, 1318.51, 0.75],
  [1.3, 1760, 1],
];

export function ringtoneTone(): Tone {
  const rate = 24_000;
  const samples = new Float32Array(Math.round(rate * 3.2));
  for (const [start, frequency, gain] of RINGTONE_NOTES) addBellNote(samples, rate, start, frequency, gain);
  let peak = 0;
  for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
  if (peak > 0) for (let i = 0; i < samples.length; i++) samples[i] = (samples[i] / peak) * 0.8;
  return { rate, samples };
}
