// The members of a group or channel, owner first: who they are, their roles, and for the owner and
// admins the means to add people, promote, demote and remove.
import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { ask, Icon, showToast } from '../../core/ui';
import { ChatsStore, ChatType, MemberRole, useMyUserId, useOnline, type Chat, type ChatMember } from '../../session';
import { displayName, userHandle } from '../users/displayName';
import { UserAvatar } from '../users/UserAvatar';
import { AddMembersDialog } from './AddMembersDialog';
import { addGroupMembers, fetchGroupMembers, removeGroupMember, setMemberRole } from './groupsApi';
import { MemberMenu, type MemberAction } from './MemberMenu';
import { canManage, isAdminRole, sortedMembers } from './memberRules';
import { promptInviteRequired } from './promptInviteRequired';
import './groups.css';

export interface MembersSectionProps {
  chat: Chat;
  onOpenUser: (userId: string) => void;
}

/**
 * The member list of the chat, loaded now and again whenever its member count changes. A group's
 * count in the store then follows the list, so that the header and the panel's status show what the
 * list shows (after an add or a removal here, before the server's next word on the chat).
 */
function useMembers(chatId: string, memberCount: number, listsEveryone: boolean): { members: ChatMember[] | null; reload: () => void } {
  const [members, setMembers] = useState<ChatMember[] | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    fetchGroupMembers(chatId).then(
      (list) => {
        if (!live) return;
        const sorted = sortedMembers(list);
        setMembers(sorted);
        if (listsEveryone) {
          ChatsStore.patch(chatId, (chat) => (chat.memberCount === sorted.length ? chat : { ...chat, memberCount: sorted.length }));
        }
      },
      () => live && setMembers([]),
    );
    return () => {
      live = false;
    };
  }, [chatId, memberCount, listsEveryone, round]);
  return { members, reload: useCallback(() => setRound((n) => n + 1), []) };
}

function MemberRow({
  member,
  meId,
  manageable,
  onOpen,
  onMenu,
}: {
  member: ChatMember;
  meId: string | undefined;
  manageable: boolean;
  onOpen: () => void;
  onMenu: (at: { x: number; y: number }) => void;
}) {
  const t = useTranslate();
  const user = member.user!;
  const online = useOnline(user.id, user.online);
  const self = user.id === meId;
  const role = member.role === MemberRole.OWNER ? 'group.owner' : member.role === MemberRole.ADMIN ? 'group.admin' : '';
  return (
    <div
      className="member-row"
      data-user-id={user.id}
      onContextMenu={
        manageable
          ? (event: MouseEvent) => {
              event.preventDefault();
              onMenu({ x: event.clientX, y: event.clientY });
            }
          : undefined
      }
    >
      <button type="button" className="row member-main" disabled={self} onClick={onOpen}>
        <UserAvatar user={user} size={38} online={online} />
        <span className="row-body">
          <span className="row-name">{self ? t('chats.you') : displayName(user)}</span>
          <small className="member-handle">{userHandle(user)}</small>
        </span>
        {role && <span className="member-role">{t(role)}</span>}
      </button>
      {manageable && (
        <button
          type="button"
          className="icon-btn"
          aria-label={t('chat.more')}
          onClick={(event) => {
            const box = event.currentTarget.getBoundingClientRect();
            onMenu({ x: box.left - 160, y: box.bottom });
          }}
        >
          <Icon name="dots_vertical" size={20} />
        </button>
      )}
    </div>
  );
}

async function runMemberAction(chat: Chat, member: ChatMember, action: MemberAction): Promise<boolean> {
  const userId = member.user!.id;
  try {
    if (action === 'remove') {
      const yes = await ask({
        title: translate('group.removeConfirm', { name: displayName(member.user) }),
        ok: translate('group.remove'),
        icon: 'menu_leave',
        danger: true,
      });
      if (!yes) return false;
      await removeGroupMember(chat.id, userId);
      showToast(translate('group.removed'));
    } else {
      await setMemberRole(chat.id, userId, action === 'makeAdmin' ? 'admin' : 'member');
      showToast(translate(action === 'makeAdmin' ? 'group.adminMade' : 'group.adminRemoved'));
    }
    return true;
  } catch {
    showToast(translate('common.tryAgain'));
    return false;
  }
}

export function MembersSection({ chat, onOpenUser }: MembersSectionProps) {
  const t = useTranslate();
  const meId = useMyUserId();
  const channel = chat.type === ChatType.CHANNEL;
  // A channel's section lists its admins, not its subscribers.
  const { members, reload } = useMembers(chat.id, chat.memberCount, !channel);
  const [menu, setMenu] = useState<{ member: ChatMember; at: { x: number; y: number } } | null>(null);
  const [adding, setAdding] = useState(false);
  const mayAdd = !channel && isAdminRole(chat.myRole);

  const add = async (userIds: string[]) => {
    try {
      const inviteRequired = await addGroupMembers(chat.id, userIds);
      if (inviteRequired.length > 0) void promptInviteRequired(chat.id, inviteRequired.length, channel);
      showToast(t('group.added'));
      reload();
    } catch {
      showToast(t('common.tryAgain'));
    }
  };

  return (
    <section className="info-section members-section">
      <h4 className="group-title">
        {t(channel ? 'group.admins' : 'group.members')} · {members ? members.length : '…'}
      </h4>
      <div className="card">
        {mayAdd && (
          <button type="button" className="item" onClick={() => setAdding(true)}>
            <span className="ii" style={{ background: '#007AFF' }}>
              <Icon name="user_plus" size={18} />
            </span>
            <span>{t('group.addMembers')}</span>
          </button>
        )}
        {members?.map((member) => (
          <MemberRow
            key={member.user!.id}
            member={member}
            meId={meId}
            manageable={!!meId && canManage(chat.myRole, meId, member)}
            onOpen={() => onOpenUser(member.user!.id)}
            onMenu={(at) => setMenu({ member, at })}
          />
        ))}
      </div>
      {menu && (
        <MemberMenu
          member={menu.member}
          myRole={chat.myRole}
          at={menu.at}
          onClose={() => setMenu(null)}
          onPick={(action) => void runMemberAction(chat, menu.member, action).then((done) => done && reload())}
        />
      )}
      {adding && (
        <AddMembersDialog
          exclude={members?.map((m) => m.user!.id) ?? []}
          onClose={() => setAdding(false)}
          onAdd={(ids) => void add(ids)}
        />
      )}
    </section>
  );
}
