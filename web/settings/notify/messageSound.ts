// The short two-tone chime of an incoming message, synthesised with Web Audio. At most one chime a
// second, however many messages arrive; any audio failure is silent.

const GATE_MS = 1_000;
const PEAK_GAIN = 0.12;
const FLOOR_GAIN = 0.0001;
/** Two sine tones: frequency in Hz and start offset in seconds. */
const TONES: ReadonlyArray<[number, number]> = [
  [880, 0],
  [1_320, 0.09],
];

let context: AudioContext | null = null;
let lastPlayed = -Infinity;

function audioContext(): AudioContext | null {
  if (context) return context;
  const Context =
    globalThis.AudioContext ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Context) return null;
  context = new Context();
  return context;
}

function playTone(audio: AudioContext, frequency: number, start: number): void {
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.type = 'sine';
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(PEAK_GAIN, start + 0.015);
  gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, start + 0.25);
  oscillator.connect(gain);
  gain.connect(audio.destination);
  oscillator.start(start);
  oscillator.stop(start + 0.26);
}

export function playMessageSound(now: number = Date.now()): void {
  if (now - lastPlayed < GATE_MS) return;
  lastPlayed = now;
  try {
    const audio = audioContext();
    if (!audio) return;
    if (audio.state === 'suspended') void audio.resume().catch(() => undefined);
    for (const [frequency, offset] of TONES) playTone(audio, frequency, audio.currentTime + offset);
  } catch {
    // no sound is better than a broken page
  }
}
