// Plays one call tone at a time in a loop through the page's single audio context.
import { ringbackTone, ringtoneTone, type Tone } from './toneSynth';

export type RingKind = 'ringback' | 'ringtone' | 'none';

let context: AudioContext | null | undefined;
const buffers = new Map<Exclude<RingKind, 'none'>, AudioBuffer>();
let playing: RingKind = 'none';
let source: AudioBufferSourceNode | null = null;

function audioContext(): AudioContext | null {
  if (context === undefined) {
    try {
      context = new AudioContext();
    } catch {
      context = null;
    }
  }
  return context;
}

function bufferFor(ctx: AudioContext, kind: Exclude<RingKind, 'none'>): AudioBuffer {
  let buffer = buffers.get(kind);
  if (!buffer) {
    const tone: Tone = kind === 'ringback' ? ringbackTone() : ringtoneTone();
    buffer = ctx.createBuffer(1, tone.samples.length, tone.rate);
    buffer.copyToChannel(tone.samples, 0);
    buffers.set(kind, buffer);
  }
  return buffer;
}

export function playRing(kind: RingKind): void {
  if (kind === playing) return;
  if (source) {
    try {
      source.stop();
    } catch {
      // never started
    }
    source.disconnect();
    source = null;
  }
  playing = kind;
  if (kind === 'none') return;
  const ctx = audioContext();
  if (!ctx) return;
  ctx.resume().catch(() => undefined);
  try {
    const node = ctx.createBufferSource();
    node.buffer = bufferFor(ctx, kind);
    node.loop = true;
    node.connect(ctx.destination);
    node.start();
    source = node;
  } catch {
    // no sound; the call goes on
  }
}

/** Browsers allow sound only after a gesture: the first press or key resumes the audio output. */
export function unlockAudioOnGesture(): () => void {
  const unlock = () => {
    stop();
    audioContext()?.resume().catch(() => undefined);
  };
  const stop = () => {
    window.removeEventListener('pointerdown', unlock, true);
    window.removeEventListener('keydown', unlock, true);
  };
  window.addEventListener('pointerdown', unlock, true);
  window.addEventListener('keydown', unlock, true);
  return stop;
}
