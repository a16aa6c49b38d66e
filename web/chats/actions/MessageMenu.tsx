// The menu of one message, opened at the pointer: quick reactions above the entries.
import { useEffect, useRef } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { ask, Icon, Portal, showToast, useEscapeKey } from '../../core/ui';
import { ContentType, hideForMe, type TimelineItem } from '../../session';
import { toastCopyBlocked } from '../messages/savePolicy';
import { useChatsHost } from '../chatsHost';
import { deleteForEveryone } from './messageActions';
import './actions.css';

export const QUICK_REACTIONS = ['👍', '❤️', '😂', '😮', '😢', '🙏'] as const;

const MENU_WIDTH = 290;
const MENU_HEIGHT = 360;
const EDGE = 8;

/** The menu's corner: at the pointer, but kept inside the window. */
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(EDGE, Math.min(x, width - MENU_WIDTH)),
    top: Math.max(EDGE, Math.min(y, height - MENU_HEIGHT)),
  };
}

export interface MessageMenuProps {
  item: TimelineItem;
  x: number;
  y: number;
  own: boolean;
  pinned: boolean;
  onClose: () => void;
  onReply: () => void;
  onEdit: () => void;
  /** Given only where the user may pin. */
  onPin?: () => void;
  onForward?: () => void;
  /** The quick reaction row; absent for messages that take no reactions. */
  reactions?: readonly string[];
  myReaction: string;
  onReact: (emoji: string) => void;
}

async function copyText(text: string, blocked: boolean): Promise<void> {
  if (blocked) {
    toastCopyBlocked();
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
    showToast(translate('common.copied'));
  } catch {
    showToast(translate('common.tryAgain'));
  }
}

async function deleteMine(item: TimelineItem): Promise<void> {
  const yes = await ask({
    title: translate('menu.deleteMineConfirm'),
    ok: translate('menu.deleteMine'),
    icon: 'menu_trash',
    danger: true,
  });
  if (yes) hideForMe(item.chatId, item.seq);
}

async function deleteAll(item: TimelineItem): Promise<void> {
  const yes = await ask({ title: translate('menu.deleteConfirm'), ok: translate('menu.deleteAll'), danger: true });
  if (!yes) return;
  await deleteForEveryone(item.chatId, item.seq).catch(() => showToast(translate('menu.deleteFailed')));
}

export function MessageMenu(props: MessageMenuProps) {
  const { item, x, y, own, pinned, onClose, onReply, onEdit, onPin, onForward, reactions, myReaction, onReact } = props;
  const t = useTranslate();
  const copyBlocked = useChatsHost().useBlockForwardToPersonal();
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const outside = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('contextmenu', outside, true);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('contextmenu', outside, true);
    };
  }, [onClose]);
  useEscapeKey(onClose, true, 'after');

  const { left, top } = menuPosition(x, y, window.innerWidth, window.innerHeight);
  const entry = (key: string, icon: string, run: () => void, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className={`msg-menu-item${danger ? ' danger' : ''}`}
      onClick={() => {
        onClose();
        run();
      }}
    >
      <Icon name={icon} size={20} />
      {t(key)}
    </button>
  );

  return (
    <Portal>
      <div className="msg-menu-wrap" ref={menu} style={{ left, top }}>
        {reactions && (
          <div className="msg-menu-reactions">
            {reactions.map((emoji) => (
              <button
                key={emoji}
                type="button"
                className={emoji === myReaction ? 'on' : undefined}
                aria-pressed={emoji === myReaction}
                onClick={() => {
                  onClose();
                  onReact(emoji);
                }}
              >
                {emoji}
              </button>
            ))}
          </div>
        )}
        <div className="msg-menu" role="menu">
          {entry('menu.reply', 'menu_reply', onReply)}
          {item.text !== '' && entry('menu.copy', 'menu_copy', () => void copyText(item.text, copyBlocked))}
          {onPin && entry(pinned ? 'pin.unpin' : 'pin.pin', pinned ? 'menu_unpin' : 'menu_pin', onPin)}
          {onForward && entry('menu.forward', 'menu_forward', onForward)}
          {own && item.type === ContentType.TEXT && entry('menu.edit', 'menu_edit', onEdit)}
          {item.seq !== 0 && entry('menu.deleteMine', 'menu_trash', () => void deleteMine(item), true)}
          {own && entry('menu.deleteAll', 'menu_trash', () => void deleteAll(item), true)}
        </div>
      </div>
    </Portal>
  );
}
