import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { levelOf, VOICE_MAX_MS, VOICE_MIME_TYPES, VoiceRecording, type RecorderDeps } from './voiceRecording';

class FakeRecorder {
  state = 'inactive';
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(readonly mimeType: string) {}
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    // The platform delivers the last slice, then says it stopped.
    setTimeout(() => {
      this.ondataavailable?.({ data: new Blob(['tail']) });
      this.ondataavailable?.({ data: new Blob([]) });
      this.onstop?.();
    }, 5);
  }
}

let clock = 0;
let recorder: FakeRecorder;
let tracks: Array<{ stop: ReturnType<typeof vi.fn> }>;
let options: unknown;

function deps(init: Partial<RecorderDeps> = {}): RecorderDeps {
  return {
    getUserMedia: async () => ({ getTracks: () => tracks }) as unknown as MediaStream,
    createRecorder: (_stream, opts) => {
      options = opts;
      recorder = new FakeRecorder(opts?.mimeType ?? '');
      return recorder;
    },
    isTypeSupported: (type) => type === 'audio/webm;codecs=opus',
    createAudioContext: () => null,
    now: () => clock,
    ...init,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  tracks = [{ stop: vi.fn() }];
  options = undefined;
});
afterEach(() => vi.useRealTimers());

describe('voice recording', () => {
  it('records in the first supported type at 48 kbit/s and delivers blob and length', async () => {
    const voice = new VoiceRecording(deps());
    await voice.start();
    expect(options).toEqual({ mimeType: VOICE_MIME_TYPES[2], audioBitsPerSecond: 48_000 });
    expect(voice.current.state).toBe('recording');
    clock = 800;
    const stopping = voice.stop(true);
    await vi.advanceTimersByTimeAsync(10);
    const result = await stopping;
    expect(result?.durationMs).toBe(800);
    expect(await result?.blob.text()).toBe('tail');
    expect(result?.blob.type).toBe('audio/webm;codecs=opus');
    expect(tracks[0].stop).toHaveBeenCalled();
    expect(voice.current).toEqual({ state: 'idle', elapsed: 0, levels: [] });
  });

  it('without a supported type the platform defaults are used', async () => {
    const voice = new VoiceRecording(deps({ isTypeSupported: () => false }));
    await voice.start();
    expect(options).toBeUndefined();
  });

  it('discarding delivers nothing', async () => {
    const voice = new VoiceRecording(deps());
    await voice.start();
    const stopping = voice.stop(false);
    await vi.advanceTimersByTimeAsync(10);
    expect(await stopping).toBeNull();
  });

  it.each([
    ['a refused microphone', new DOMException('no', 'NotAllowedError'), 'denied'],
    ['a microphone the system cannot open', new DOMException('busy', 'NotReadableError'), 'denied'],
    ['no microphone at all', new DOMException('Requested device not found', 'NotFoundError'), 'missing'],
    ['any other failure', new TypeError('no media devices'), 'denied'],
  ])('%s: the start fails with its own state', async (_case, failure, state) => {
    const voice = new VoiceRecording(deps({ getUserMedia: () => Promise.reject(failure) }));
    await voice.start();
    expect(voice.current.state).toBe(state);
    voice.reset();
    expect(voice.current.state).toBe('idle');
  });

  it('stops by itself at 15 minutes and keeps the recording for a later send', async () => {
    const voice = new VoiceRecording(deps());
    await voice.start();
    clock = VOICE_MAX_MS + 50;
    await vi.advanceTimersByTimeAsync(100);
    expect(recorder.state).toBe('inactive');
    expect(voice.current.elapsed).toBe(VOICE_MAX_MS);
    clock = VOICE_MAX_MS + 60_000;
    const stopping = voice.stop(true);
    await vi.advanceTimersByTimeAsync(10);
    const result = await stopping;
    expect(result?.durationMs).toBe(VOICE_MAX_MS);
    expect(await result?.blob.text()).toBe('tail');
  });

  it.each([
    ['the composer goes away', (voice: VoiceRecording) => voice.release()],
    ['the note is discarded', (voice: VoiceRecording) => void voice.stop(false)],
  ])('when %s while the microphone is still being asked for, the microphone it then gets is stopped', async (_, leave) => {
    let grant: (stream: MediaStream) => void = () => undefined;
    const create = vi.fn(deps().createRecorder);
    const voice = new VoiceRecording(deps({ getUserMedia: () => new Promise((resolve) => (grant = resolve)), createRecorder: create }));
    const starting = voice.start();
    leave(voice);
    grant({ getTracks: () => tracks } as unknown as MediaStream);
    await starting;
    expect(tracks[0].stop).toHaveBeenCalled();
    expect(create).not.toHaveBeenCalled();
    expect(voice.current.state).toBe('idle');
  });

  it('a second start while recording does nothing', async () => {
    const create = vi.fn(deps().createRecorder);
    const voice = new VoiceRecording(deps({ createRecorder: create }));
    await Promise.all([voice.start(), voice.start()]);
    await voice.start();
    expect(create).toHaveBeenCalledTimes(1);
  });

  it('levels are the peak swing from the midpoint, 64 being full', () => {
    expect(levelOf(new Uint8Array([128, 128]))).toBe(0);
    expect(levelOf(new Uint8Array([128, 150, 100]))).toBe(28 / 64);
    expect(levelOf(new Uint8Array([0, 255]))).toBe(1);
  });
});
