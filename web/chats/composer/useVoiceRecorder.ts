import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { VoiceRecording, type RecorderSnapshot, type RecordingResult } from './voiceRecording';

export interface VoiceRecorder extends RecorderSnapshot {
  start(): Promise<void>;
  stop(send: boolean): Promise<RecordingResult | null>;
  reset(): void;
}

/** A recorder for the composer's life; unmounting ends any recording. */
export function useVoiceRecorder(): VoiceRecorder {
  const [recording] = useState(() => new VoiceRecording());
  const snapshot = useSyncExternalStore(
    (listener) => recording.subscribe(listener),
    () => recording.current,
  );
  useEffect(() => () => recording.release(), [recording]);
  const controls = useMemo(
    () => ({
      start: () => recording.start(),
      stop: (send: boolean) => recording.stop(send),
      reset: () => recording.reset(),
    }),
    [recording],
  );
  return { ...snapshot, ...controls };
}
