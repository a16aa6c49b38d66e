// The attach button's menu: photos and videos, any file, a poll.
import { useEffect, useRef } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon, useEscapeKey } from '../../core/ui';

export interface AttachMenuProps {
  onPick: (files: File[]) => void;
  onClose: () => void;
  /** Opens the poll dialog. */
  poll: () => void;
}

const ENTRIES = [
  { id: 'media', key: 'attach.media', icon: 'image', colour: '#007AFF' },
  { id: 'file', key: 'attach.file', icon: 'file_text', colour: '#7C3AED' },
  { id: 'poll', key: 'attach.poll', icon: 'attach_poll', colour: '#FF9500' },
] as const;

/** A hidden chooser for many files; reset after each choice so the same file can come again. */
export function FileChooser({ accept, onPick, inputRef }: { accept: string; onPick: (files: File[]) => void; inputRef: React.RefObject<HTMLInputElement | null> }) {
  return (
    <input
      ref={inputRef}
      type="file"
      multiple
      hidden
      accept={accept || undefined}
      onChange={(event) => {
        const files = Array.from(event.target.files ?? []);
        event.target.value = '';
        onPick(files);
      }}
    />
  );
}

export function AttachMenu({ onPick, onClose, poll }: AttachMenuProps) {
  const t = useTranslate();
  const menu = useRef<HTMLDivElement>(null);
  const media = useRef<HTMLInputElement>(null);
  const file = useRef<HTMLInputElement>(null);
  useEscapeKey(onClose);

  useEffect(() => {
    // The menu's own toggle button sits beside it in the same wrapper and is not "outside".
    const outside = (event: MouseEvent) => {
      const area = menu.current?.parentElement ?? menu.current;
      if (!area?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [onClose]);

  const picked = (files: File[]) => {
    onPick(files);
    onClose();
  };
  return (
    <div className="attach-menu" ref={menu} role="menu">
      {ENTRIES.map((entry) => (
        <button
          key={entry.id}
          type="button"
          role="menuitem"
          onClick={() => {
            if (entry.id === 'poll') {
              onClose();
              poll();
            } else {
              (entry.id === 'media' ? media : file).current?.click();
            }
          }}
        >
          <span className="attach-icon" style={{ background: entry.colour }}>
            <Icon name={entry.icon} size={20} />
          </span>
          {t(entry.key)}
        </button>
      ))}
      <FileChooser accept="image/*,video/*" onPick={picked} inputRef={media} />
      <FileChooser accept="" onPick={picked} inputRef={file} />
    </div>
  );
}
