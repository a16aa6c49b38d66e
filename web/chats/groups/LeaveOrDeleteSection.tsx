// The last rows of a group's information: members leave, the owner deletes it for everyone.
import { useTranslate } from '../../core/i18n';
import { ask, Icon, showToast } from '../../core/ui';
import { ChatsStore, ChatType, MemberRole, TimelineStore, type Chat } from '../../session';
import { deleteGroupChat, leaveGroupChat } from './groupsApi';

export interface LeaveOrDeleteSectionProps {
  chat: Chat;
  onGone: () => void;
}

export function LeaveOrDeleteSection({ chat, onGone }: LeaveOrDeleteSectionProps) {
  const t = useTranslate();
  const channel = chat.type === ChatType.CHANNEL;
  const owner = chat.myRole === MemberRole.OWNER;
  const title = owner ? (channel ? 'group.deleteChannel' : 'group.delete') : channel ? 'group.leaveChannel' : 'group.leave';

  const run = async () => {
    const yes = owner
      ? await ask({
          title: t(title),
          text: t(channel ? 'group.deleteChannelConfirm' : 'group.deleteConfirm'),
          ok: t(title),
          icon: 'menu_trash',
          danger: true,
        })
      : await ask({ title: t(channel ? 'group.leaveChannelConfirm' : 'group.leaveConfirm'), ok: t(title), icon: 'menu_leave', danger: true });
    if (!yes) return;
    try {
      await (owner ? deleteGroupChat(chat.id) : leaveGroupChat(chat.id));
    } catch {
      showToast(t('common.tryAgain'));
      return;
    }
    ChatsStore.remove(chat.id);
    TimelineStore.remove(chat.id);
    onGone();
  };

  return (
    <div className="card">
      <button type="button" className="item danger" onClick={() => void run()}>
        <Icon name={owner ? 'menu_trash' : 'menu_leave'} size={22} />
        <span>{t(title)}</span>
      </button>
    </div>
  );
}
