// A video element showing one media track: muted (sound plays from the engine's audio elements),
// inline, filling its box; the own camera is mirrored.
import { useEffect, useRef } from 'react';
import type { MediaTrackView } from '../media/mediaTypes';

export function VideoView({ track, mirrored = false, className = '' }: { track: MediaTrackView; mirrored?: boolean; className?: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    track.attach(element);
    return () => void track.detach(element);
  }, [track]);
  return (
    <video
      ref={ref}
      className={`call-video${mirrored ? ' mirrored' : ''}${className ? ` ${className}` : ''}`}
      muted
      autoPlay
      playsInline
    />
  );
}
