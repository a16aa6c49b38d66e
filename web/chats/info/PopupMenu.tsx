// A small menu over the page: its entries, closed by any entry (before the entry runs), a press
// outside it (and outside the control that opened it) or Escape.
import { useEffect, useRef, type CSSProperties, type RefObject } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon, Portal } from '../../core/ui';
import type { ChatMenuEntry } from '../list/chatMenuEntries';

export interface PopupMenuProps {
  entries: ChatMenuEntry[];
  /** Where it stands (fixed position). */
  place: CSSProperties;
  onClose: () => void;
  /** The control that opened the menu: a press on it is not "outside". */
  anchor?: RefObject<HTMLElement | null>;
}

export function PopupMenu({ entries, place, onClose, anchor }: PopupMenuProps) {
  const t = useTranslate();
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !anchor?.current?.contains(target)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [onClose, anchor]);
  return (
    <Portal>
      <div className="chat-menu" role="menu" ref={menu} style={place}>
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
