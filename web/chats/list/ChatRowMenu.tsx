// The menu a right click on a chat row opens: the chat's actions at the pointer. Any entry, a click
// elsewhere or Escape closes it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon, Portal } from '../../core/ui';
import type { Chat } from '../../session';
import { chatMenuEntries } from './chatMenuEntries';
import { MuteDialog } from './MuteDialog';
import { useEscapeKey } from './useEscapeKey';

export function ChatRowMenu({ chat, at, onClose }: { chat: Chat; at: { x: number; y: number }; onClose: () => void }) {
  const t = useTranslate();
  const [muting, setMuting] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(at);

  // Keep the menu inside the window.
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (!box) return;
    setPlace({
      x: Math.max(4, Math.min(at.x, window.innerWidth - box.width - 4)),
      y: Math.max(4, Math.min(at.y, window.innerHeight - box.height - 4)),
    });
  }, [at]);

  useEscapeKey(onClose, !muting);
  useEffect(() => {
    if (muting) return;
    menu.current?.querySelector<HTMLButtonElement>('button')?.focus();
    const onDown = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [muting, onClose]);

  if (muting) return <MuteDialog chat={chat} onClose={onClose} />;
  const entries = chatMenuEntries(chat, { onMute: () => setMuting(true) });
  return (
    <Portal>
      <div className="chat-menu" role="menu" ref={menu} style={{ left: place.x, top: place.y }}>
        {entries.map((entry) => (
          <button
            key={entry.key}
            type="button"
            role="menuitem"
            className={entry.danger ? 'danger' : undefined}
            onClick={() => {
              if (entry.key !== 'chat.mute') onClose();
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
