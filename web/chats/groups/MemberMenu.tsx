// The menu of one member for those who may manage them: make or unmake an admin (the owner), and
// remove from the group.
import { MemberRole, type ChatMember } from '../../session';
import type { ChatMenuEntry } from '../list/chatMenuEntries';
import { PopupMenu } from '../../core/ui/PopupMenu';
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
  const entries: ChatMenuEntry[] = [];
  if (myRole === MemberRole.OWNER) {
    entries.push(
      member.role === MemberRole.ADMIN
        ? { key: 'group.removeAdmin', icon: 'shield_alert', run: () => onPick('removeAdmin') }
        : { key: 'group.makeAdmin', icon: 'shield_check', run: () => onPick('makeAdmin') },
    );
  }
  entries.push({ key: 'group.remove', icon: 'menu_leave', danger: true, run: () => onPick('remove') });
  return <PopupMenu entries={entries} place={menuPosition(at.x, at.y, window.innerHeight)} onClose={onClose} />;
}
