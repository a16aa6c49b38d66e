// One voice note being recorded: the microphone with echo cancellation and noise suppression,
// the platform recorder in the first type it supports, a level meter, and a limit of 15 minutes.
// The platform pieces come in through `RecorderDeps`, so the rules are tested without a microphone.

export const VOICE_MIME_TYPES = [
  'audio/mp4;codecs=mp4a.40.2',
  'audio/mp4',
  'audio/webm;codecs=opus',
  'audio/ogg;codecs=opus',
  'audio/webm',
] as const;
export const VOICE_BITS_PER_SECOND = 48_000;
export const VOICE_MAX_MS = 900_000;
/** Shorter recordings are dropped. */
export const VOICE_MIN_MS = 800;
const SLICE_MS = 250;
const LEVEL_INTERVAL_MS = 100;
const LEVELS_KEPT = 48;
const ANALYSER_WINDOW = 512;

/** `denied`: the microphone was refused or failed; `missing`: the system has none. */
export type RecorderState = 'idle' | 'recording' | 'denied' | 'missing';

/** The state a failed request for the microphone leaves: the engine names a missing device. */
function failedStartState(error: unknown): RecorderState {
  return error instanceof DOMException && error.name === 'NotFoundError' ? 'missing' : 'denied';
}

export interface RecorderSnapshot {
  state: RecorderState;
  elapsed: number;
  levels: number[];
}

export interface RecordingResult {
  blob: Blob;
  durationMs: number;
}

interface RecorderLike {
  readonly state: string;
  readonly mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

interface AnalyserLike {
  fftSize: number;
  getByteTimeDomainData(buffer: Uint8Array): void;
}

interface AudioContextLike {
  createMediaStreamSource(stream: MediaStream): { connect(node: unknown): void; disconnect(): void };
  createAnalyser(): AnalyserLike;
  close(): Promise<void>;
}

export interface RecorderDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createRecorder(stream: MediaStream, options?: { mimeType: string; audioBitsPerSecond: number }): RecorderLike;
  isTypeSupported(type: string): boolean;
  createAudioContext(): AudioContextLike | null;
  now(): number;
}

export function browserRecorderDeps(): RecorderDeps {
  return {
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    createRecorder: (stream, options) => new MediaRecorder(stream, options) as unknown as RecorderLike,
    isTypeSupported: (type) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(type),
    createAudioContext: () => (typeof AudioContext === 'undefined' ? null : new AudioContext()),
    now: () => performance.now(),
  };
}

/** The level of one analyser window: the largest swing from the midpoint, 64 being full. */
export function levelOf(samples: Uint8Array): number {
  let peak = 0;
  for (const sample of samples) peak = Math.max(peak, Math.abs(sample - 128));
  return Math.min(1, peak / 64);
}

const stopTracks = (stream: MediaStream) => stream.getTracks().forEach((track) => track.stop());

export class VoiceRecording {
  private snapshot: RecorderSnapshot = { state: 'idle', elapsed: 0, levels: [] };
  private readonly listeners = new Set<() => void>();
  private starting = false;
  /** Grows on every release, so a microphone granted after it knows nobody wants it any more. */
  private generation = 0;
  private stream: MediaStream | null = null;
  private recorder: RecorderLike | null = null;
  private chunks: Blob[] = [];
  private startedAt = 0;
  private stoppedAt: number | null = null;
  private stopped: Promise<void> | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private audio: AudioContextLike | null = null;
  private source: { disconnect(): void } | null = null;

  constructor(private readonly deps: RecorderDeps = browserRecorderDeps()) {}

  get current(): RecorderSnapshot {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(partial: Partial<RecorderSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...partial };
    for (const listener of this.listeners) listener();
  }

  async start(): Promise<void> {
    if (this.starting || this.recorder) return;
    this.starting = true;
    const generation = this.generation;
    try {
      const stream = await this.deps.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
      if (generation !== this.generation) {
        // Released while the browser asked: nobody would ever stop this microphone otherwise.
        stopTracks(stream);
        return;
      }
      this.stream = stream;
      const type = VOICE_MIME_TYPES.find((candidate) => this.deps.isTypeSupported(candidate));
      const recorder = type
        ? this.deps.createRecorder(this.stream, { mimeType: type, audioBitsPerSecond: VOICE_BITS_PER_SECOND })
        : this.deps.createRecorder(this.stream);
      recorder.ondataavailable = (event) => {
        if (event.data.size > 0) this.chunks.push(event.data);
      };
      recorder.start(SLICE_MS);
      this.recorder = recorder;
      this.startedAt = this.deps.now();
      this.startMeter(this.stream);
      this.set({ state: 'recording', elapsed: 0, levels: [] });
    } catch (error) {
      if (generation !== this.generation) return;
      this.release();
      this.set({ state: failedStartState(error) });
    } finally {
      if (generation === this.generation) this.starting = false;
    }
  }

  private startMeter(stream: MediaStream): void {
    let analyser: AnalyserLike | null = null;
    try {
      this.audio = this.deps.createAudioContext();
      if (this.audio) {
        const source = this.audio.createMediaStreamSource(stream);
        analyser = this.audio.createAnalyser();
        analyser.fftSize = ANALYSER_WINDOW;
        source.connect(analyser);
        this.source = source;
      }
    } catch {
      analyser = null; // no meter; the recording goes on
    }
    const samples = new Uint8Array(ANALYSER_WINDOW);
    this.timer = setInterval(() => this.tick(analyser, samples), LEVEL_INTERVAL_MS);
  }

  private tick(analyser: AnalyserLike | null, samples: Uint8Array): void {
    if (!this.recorder || this.stoppedAt !== null) return;
    const elapsed = this.deps.now() - this.startedAt;
    let levels = this.snapshot.levels;
    if (analyser) {
      analyser.getByteTimeDomainData(samples);
      levels = [...levels, levelOf(samples)].slice(-LEVELS_KEPT);
    }
    if (elapsed >= VOICE_MAX_MS) {
      // The limit: the recording made so far waits for the user's send or discard.
      this.stopRecorder();
      this.set({ elapsed: VOICE_MAX_MS, levels });
      return;
    }
    this.set({ elapsed, levels });
  }

  /** Stops the platform recorder once; resolves when it has delivered its last data. */
  private stopRecorder(): Promise<void> {
    if (this.stopped) return this.stopped;
    const recorder = this.recorder;
    this.stoppedAt = Math.min(this.deps.now(), this.startedAt + VOICE_MAX_MS);
    if (!recorder || recorder.state === 'inactive') {
      this.stopped = Promise.resolve();
      return this.stopped;
    }
    this.stopped = new Promise<void>((resolve) => {
      recorder.onstop = () => resolve();
    });
    recorder.stop();
    return this.stopped;
  }

  /** Ends the recording; with `send`, its blob and length (null when nothing was recorded). */
  async stop(send: boolean): Promise<RecordingResult | null> {
    const recorder = this.recorder;
    if (!recorder) {
      this.release();
      return null;
    }
    await this.stopRecorder();
    const durationMs = Math.round((this.stoppedAt ?? this.deps.now()) - this.startedAt);
    const blob = new Blob(this.chunks, { type: recorder.mimeType });
    this.release();
    return send && blob.size > 0 ? { blob, durationMs } : null;
  }

  /** Back to idle after a refusal was shown. */
  reset(): void {
    this.release();
  }

  /** Lets go of the timer, every track of the microphone and the analyser. */
  release(): void {
    this.generation++;
    this.starting = false;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (this.stream) stopTracks(this.stream);
    this.stream = null;
    try {
      this.source?.disconnect();
    } catch {
      // already disconnected
    }
    this.source = null;
    void this.audio?.close().catch(() => undefined);
    this.audio = null;
    if (this.recorder && this.recorder.state !== 'inactive') {
      try {
        this.recorder.stop();
      } catch {
        // already stopped
      }
    }
    this.recorder = null;
    this.chunks = [];
    this.stopped = null;
    this.stoppedAt = null;
    if (this.snapshot.state !== 'idle' || this.snapshot.elapsed !== 0 || this.snapshot.levels.length > 0) {
      this.set({ state: 'idle', elapsed: 0, levels: [] });
    }
  }
}
