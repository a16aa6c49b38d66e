// Who may do what in a group, and the order members are listed in.
import { MemberRole, type ChatMember } from '../../session';

export function isAdminRole(role: MemberRole): boolean {
  return role === MemberRole.OWNER || role === MemberRole.ADMIN;
}

/**
 * Whether `me` (in role `myRole`) may manage `member`: never oneself nor the owner; the owner
 * manages everyone else, an admin only plain members.
 */
export function canManage(myRole: MemberRole, meId: string, member: ChatMember): boolean {
  if (!member.user || member.user.id === meId || member.role === MemberRole.OWNER) return false;
  return myRole === MemberRole.OWNER || (myRole === MemberRole.ADMIN && member.role === MemberRole.MEMBER);
}

const RANK: Partial<Record<MemberRole, number>> = { [MemberRole.OWNER]: 0, [MemberRole.ADMIN]: 1 };

/** Members that have a user, owner first, then admins, then everyone else; stable otherwise. */
export function sortedMembers(members: readonly ChatMember[]): ChatMember[] {
  return members.filter((m) => m.user).sort((a, b) => (RANK[a.role] ?? 2) - (RANK[b.role] ?? 2));
}

/** Where a member menu opens so it stays inside the window. */
export function menuPosition(x: number, y: number, windowHeight: number): { left: number; top: number } {
  return { left: Math.max(8, x), top: Math.min(y, windowHeight - 120) };
}

/** The invite link of a code: the share address, "/j/" and the code. */
export function inviteLink(shareBase: string, code: string): string {
  return `${shareBase}/j/${code}`;
}
