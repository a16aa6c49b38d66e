// A small menu over the page: its entries, closed by any entry (before the entry runs), a press
// outside it (and outside the control that opened it) or Escape.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { useTranslate } from '../i18n';
import { Icon } from './Icon';
import { Portal } from './Portal';
import { useEscapeKey } from './useEscapeKey';

/** One entry: its text key and icon; `run` is called after the menu closed. */
export interface PopupMenuEntry {
  key: string;
  icon: string;
  danger?: boolean;
  run: () => void | Promise<unknown>;
}

export interface PopupMenuProps {
  entries: PopupMenuEntry[];
  /** Where it stands (fixed position)... */
  place?: CSSProperties;
  /** ...or the pointer of a right click: the menu opens there, kept inside the window, its first entry focused. */
  at?: { x: number; y: number };
  onClose: () => void;
  /** The control that opened the menu: a press on it is not "outside". */
  anchor?: RefObject<HTMLElement | null>;
}

export function PopupMenu({ entries, place, at, onClose, anchor }: PopupMenuProps) {
  const t = useTranslate();
  const menu = useRef<HTMLDivElement>(null);
  const [fitted, setFitted] = useState(at);

  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (!at || !box) return;
    setFitted({
      x: Math.max(4, Math.min(at.x, window.innerWidth - box.width - 4)),
      y: Math.max(4, Math.min(at.y, window.innerHeight - box.height - 4)),
    });
    menu.current?.querySelector<HTMLButtonElement>('button')?.focus();
  }, [at]);

  useEscapeKey(onClose);
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !anchor?.current?.contains(target)) onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [onClose, anchor]);

  return (
    <Portal>
      <div className="chat-menu" role="menu" ref={menu} style={fitted ? { left: fitted.x, top: fitted.y } : place}>
        {entries.map((entry) => (
          <button
            key={entry.key}
            type="button"
            role="menuitem"
            className={entry.danger ? 'danger' : undefined}
            onClick={() => {
              onClose();
              void entry.run();
            }}
          >
            <Icon name={entry.icon} size={20} />
            <span>{t(entry.key)}</span>
          </button>
        ))}
      </div>
    </Portal>
  );
}
