import { useEffect, useMemo, useRef, useState } from 'react';
import { formatDuration } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { waveformBars } from './waveform';

/** The one voice note playing on the page; starting another pauses it. */
let playing: HTMLAudioElement | null = null;

export interface VoicePlayerProps {
  /** The attachment id: it seeds the bars. */
  id: string;
  src: string;
  durationMs: number;
}

export function VoicePlayer({ id, src, durationMs }: VoicePlayerProps) {
  const t = useTranslate();
  const bars = useMemo(() => waveformBars(id), [id]);
  const audio = useRef<HTMLAudioElement | null>(null);
  const [isPlaying, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(durationMs / 1000);
  /** The note cannot be played (its file is broken, gone or of a type the page cannot play). */
  const [failed, setFailed] = useState(false);

  // The element is made on the first interaction, so a feed of voice notes loads nothing.
  const element = (): HTMLAudioElement => {
    if (audio.current) return audio.current;
    const made = new Audio();
    made.preload = 'metadata';
    made.src = src;
    made.addEventListener('play', () => {
      if (playing && playing !== made) playing.pause();
      playing = made;
      setPlaying(true);
    });
    made.addEventListener('pause', () => {
      if (playing === made) playing = null;
      setPlaying(false);
    });
    made.addEventListener('ended', () => setPosition(0));
    made.addEventListener('error', () => {
      if (playing === made) playing = null;
      setPlaying(false);
      setFailed(true);
    });
    made.addEventListener('timeupdate', () => setPosition(made.currentTime));
    made.addEventListener('loadedmetadata', () => {
      if (Number.isFinite(made.duration) && made.duration > 0) setDuration(made.duration);
    });
    audio.current = made;
    return made;
  };

  useEffect(
    () => () => {
      audio.current?.pause();
    },
    [],
  );

  const toggle = () => {
    const el = element();
    if (el.paused) {
      void el.play().then(
        () => setFailed(false),
        (error: unknown) => {
          setPlaying(false);
          // Only a source the page cannot play is the note's failure (not a play another note stopped).
          if (error instanceof DOMException && error.name === 'NotSupportedError') setFailed(true);
        },
      );
    }
    else el.pause();
  };

  const seek = (share: number) => {
    const el = element();
    const total = Number.isFinite(el.duration) && el.duration > 0 ? el.duration : duration;
    el.currentTime = share * total;
    setPosition(el.currentTime);
  };

  const played = duration > 0 ? position / duration : 0;
  const shown = isPlaying || position !== 0 ? position : duration;
  return (
    <div className="voice-player">
      <button
        type="button"
        className="voice-play"
        aria-label={t('voice.message')}
        aria-pressed={isPlaying}
        onClick={(event) => {
          event.stopPropagation();
          toggle();
        }}
      >
        <Icon name={isPlaying ? 'pause' : 'play'} size={20} />
      </button>
      <div
        className="voice-bars"
        onClick={(event) => {
          event.stopPropagation();
          const box = event.currentTarget.getBoundingClientRect();
          if (box.width > 0) seek(Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)));
        }}
      >
        {bars.map((bar, i) => (
          <span key={i} className={i / bars.length < played ? 'lit' : undefined} style={{ height: `${bar * 100}%` }} />
        ))}
      </div>
      {failed ? (
        <span className="voice-failed" role="alert">
          ⚠️ {t('voice.failed')}
        </span>
      ) : (
        <span className="voice-time">{formatDuration(Math.floor(shown))}</span>
      )}
    </div>
  );
}
