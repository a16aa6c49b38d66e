import { useEffect, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { Icon } from './Icon';
import { MediaViewerStore, type MediaItem } from './media-viewer-store';
import { safeMediaUrl } from './safe-url';
import { saveFile } from './save-file';
import { Spinner } from './Spinner';

const SWIPE_PX = 60;

type Shown = { state: 'loading' } | { state: 'ready'; url: string } | { state: 'failed' };

/** Resolves the current item's address; a late answer for an item no longer shown is dropped. */
function useItemUrl(item: MediaItem | undefined): Shown {
  const [shown, setShown] = useState<Shown>({ state: 'loading' });
  useEffect(() => {
    if (!item) return;
    if (item.src !== undefined) {
      const url = safeMediaUrl(item.src);
      setShown(url ? { state: 'ready', url } : { state: 'failed' });
      return;
    }
    let current = true;
    setShown({ state: 'loading' });
    Promise.resolve()
      .then(() => item.load?.() ?? Promise.reject(new Error('nothing to load')))
      .then(
        (address) => {
          if (!current) return;
          const url = safeMediaUrl(address);
          setShown(url ? { state: 'ready', url } : { state: 'failed' });
        },
        () => current && setShown({ state: 'failed' }),
      );
    return () => {
      current = false;
    };
  }, [item]);
  return shown;
}

export interface MediaViewerProps {
  saveBlocked?: boolean;
  onSaveBlocked?: () => void;
}

/** Page-wide full-window viewer for pictures and videos; rendered once by the root component. */
export function MediaViewer({ saveBlocked = false, onSaveBlocked }: MediaViewerProps) {
  const items = MediaViewerStore((s) => s.items);
  const index = MediaViewerStore((s) => s.index);
  const { go, close } = MediaViewerStore.getState();
  const item = items[index] as MediaItem | undefined;
  const shown = useItemUrl(item);
  const [zoomed, setZoomed] = useState(false);
  const swipeStart = useRef<{ x: number; id: number } | null>(null);

  useEffect(() => setZoomed(false), [item]);

  const open = items.length > 0;
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      const step = event.key === 'ArrowLeft' ? -1 : event.key === 'ArrowRight' ? 1 : 0;
      if (event.key !== 'Escape' && step === 0) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (step === 0) close();
      else go(step);
    };
    // Capture on the window so the viewer sees keys before the page's own handlers.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, go, close]);

  if (!item) return null;

  const onPointerDown = (event: PointerEvent) => {
    swipeStart.current = event.pointerType === 'mouse' || zoomed ? null : { x: event.clientX, id: event.pointerId };
  };
  const onPointerUp = (event: PointerEvent) => {
    const start = swipeStart.current;
    swipeStart.current = null;
    if (!start || start.id !== event.pointerId) return;
    const dx = event.clientX - start.x;
    if (Math.abs(dx) > SWIPE_PX) go(dx < 0 ? 1 : -1);
  };
  const closeOnSelf = (event: MouseEvent) => {
    if (event.target === event.currentTarget) close();
  };
  const blockedMenu = saveBlocked
    ? (event: MouseEvent) => {
        event.preventDefault();
        onSaveBlocked?.();
      }
    : undefined;

  const url = shown.state === 'ready' ? shown.url : undefined;
  const onDownload = saveBlocked ? () => onSaveBlocked?.() : url ? () => void saveFile(url, item.name ?? '') : undefined;
  const download = onDownload && (
    <button type="button" className="mv-btn" aria-label="download" onClick={onDownload}>
      <Icon name="arrow_down_left" size={20} style={{ transform: 'rotate(-45deg)' }} />
    </button>
  );

  return (
    <div className="media-viewer" role="dialog" aria-modal="true" aria-label={item.name} onClick={closeOnSelf}>
      <div className="mv-top">
        <span className="mv-name">{item.name}</span>
        {items.length > 1 && (
          <span className="mv-pos">
            {index + 1} / {items.length}
          </span>
        )}
        {download}
        <button type="button" className="mv-btn" aria-label="close" onClick={close}>
          <Icon name="close" size={20} />
        </button>
      </div>
      <div
        className={'mv-stage' + (zoomed ? ' zoomed' : '')}
        onClick={closeOnSelf}
        onPointerDown={onPointerDown}
        onPointerUp={onPointerUp}
        onPointerCancel={() => (swipeStart.current = null)}
      >
        {shown.state === 'loading' && <Spinner />}
        {shown.state === 'failed' && <Icon name="image" size={48} />}
        {url && item.video && (
          <video
            src={url}
            controls
            autoPlay
            playsInline
            controlsList={saveBlocked ? 'nodownload' : undefined}
            onContextMenu={blockedMenu}
          />
        )}
        {url && !item.video && (
          <img
            src={url}
            alt={item.name ?? ''}
            draggable={false}
            onClick={() => setZoomed((z) => !z)}
            onContextMenu={blockedMenu}
          />
        )}
      </div>
      {index > 0 && (
        <button type="button" className="mv-nav mv-prev" aria-label="previous" onClick={() => go(-1)}>
          <Icon name="caret_left" size={26} />
        </button>
      )}
      {index < items.length - 1 && (
        <button type="button" className="mv-nav mv-next" aria-label="next" onClick={() => go(1)}>
          <Icon name="caret_left" size={26} style={{ transform: 'rotate(180deg)' }} />
        </button>
      )}
      {item.caption && <div className="mv-caption">{item.caption}</div>}
    </div>
  );
}
