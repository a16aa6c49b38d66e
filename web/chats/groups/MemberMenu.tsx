// The menu of one member for those who may manage them: make or unmake an admin (the owner), and
// remove from the group.
import { useEffect, useRef } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon, Portal } from '../../core/ui';
import { MemberRole, type ChatMember } from '../../session';
import { menuPosition } from './memberRules';

export type MemberAction = 'makeAdmin' | 'removeAdmin' | 'remove';

export interface MemberMenuProps {
  member: ChatMember;
  myRole: MemberRole;
  at: { x: number; y: number };
  onPick: (action: MemberAction) => void;
  onClose: () => void;
}

export function MemberMenu({ member, myRole, at, onPick, onClose }: MemberMenuProps) {
  const t = useTranslate();
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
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
  }, [onClose]);

  const entries: Array<{ action: MemberAction; key: string; icon: string; danger?: boolean }> = [];
  if (myRole === MemberRole.OWNER) {
    entries.push(
      member.role === MemberRole.ADMIN
        ? { action: 'removeAdmin', key: 'group.removeAdmin', icon: 'shield_alert' }
        : { action: 'makeAdmin', key: 'group.makeAdmin', icon: 'shield_check' },
    );
  }
  entries.push({ action: 'remove', key: 'group.remove', icon: 'menu_leave', danger: true });
  const { left, top } = menuPosition(at.x, at.y, window.innerHeight);
  return (
    <Portal>
      <div className="chat-menu member-menu" role="menu" ref={menu} style={{ left, top }}>
        {entries.map((entry) => (
          <button
            key={entry.action}
            type="button"
            role="menuitem"
            className={entry.danger ? 'danger' : undefined}
            onClick={() => {
              onClose();
              onPick(entry.action);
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
