// The side panel about the open chat: the person or the group, notifications, shared media,
// members and the invite link of groups, blocking and reporting a person, and the ways out
// (clearing or deleting a personal chat, leaving or deleting a group).
import { useEffect, useState, type ReactNode } from 'react';
import { formatLastSeen, formatPhone, useNow } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { Icon, showToast } from '../../core/ui';
import { ChatType, useLastSeen, useMyUserId, useOnline, type Chat, type User } from '../../session';
import { copyWithToast } from '../groups/clipboard';
import { GroupEditDialog } from '../groups/GroupEditDialog';
import { InviteLinkSection } from '../groups/InviteLinkSection';
import { LeaveOrDeleteSection } from '../groups/LeaveOrDeleteSection';
import { MembersSection } from '../groups/MembersSection';
import { isAdminRole } from '../groups/memberRules';
import { ChatAvatar } from '../list/ChatAvatar';
import { confirmClearChat, runChatAction } from '../list/chatActions';
import { chatTitle, isGroupOrChannel, isMuted, isPersonalChat, muteLabel } from '../list/chatRules';
import { MuteDialog } from '../list/MuteDialog';
import { openDirectChat } from '../users/openDirectChat';
import { fetchUser } from '../users/usersApi';
import { BlockReportSection } from './BlockReportSection';
import { SharedMediaTabs } from './SharedMediaTabs';
import './info.css';

export interface ChatInfoPanelProps {
  chat: Chat;
  onClose: () => void;
  onSearch: () => void;
  onOpenChat: (chatId: string) => void;
  /** The chat is gone for this user (deleted or left): the page closes it. */
  onGone: () => void;
}

/** The chat's person, refreshed once from the server when the panel opens (failures keep the old). */
function usePerson(peer: User | undefined, refresh: boolean): User | undefined {
  const [fresh, setFresh] = useState<User | undefined>(undefined);
  const peerId = peer?.id;
  useEffect(() => {
    if (!peerId || !refresh) return;
    let live = true;
    fetchUser(peerId).then(
      (user) => live && setFresh(user),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [peerId, refresh]);
  return fresh?.id === peerId ? fresh : peer;
}

function CardRow({ label, children, onClick, icon }: { label: string; children: ReactNode; onClick?: () => void; icon?: string }) {
  const body = (
    <>
      <span className="txt">
        <span className="info-value">{children}</span>
        <small>{label}</small>
      </span>
      {icon && <Icon name={icon} size={20} />}
    </>
  );
  return onClick ? (
    <button type="button" className="item" onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className="item">{body}</div>
  );
}

export function ChatInfoPanel({ chat, onClose, onSearch, onOpenChat, onGone }: ChatInfoPanelProps) {
  const t = useTranslate();
  const meId = useMyUserId();
  const now = useNow(30_000);
  const self = chat.type === ChatType.DIRECT && !!chat.peer && chat.peer.id === meId;
  const personal = isPersonalChat(chat);
  const group = isGroupOrChannel(chat);
  const channel = chat.type === ChatType.CHANNEL;
  const person = usePerson(chat.peer, personal && !self);
  const online = useOnline(person?.id, person?.online ?? false);
  const lastSeen = useLastSeen(person?.id, Number(person?.lastSeenMs ?? 0n));
  const muted = isMuted(chat, now);
  const [muting, setMuting] = useState(false);
  const [editing, setEditing] = useState(false);

  const toggleMute = () => {
    if (muted) void runChatAction(chat, 'mute', false);
    else setMuting(true);
  };

  const openPerson = async (userId: string) => {
    try {
      onOpenChat(await openDirectChat(userId));
    } catch {
      showToast(t('newChat.openFailed'));
    }
  };

  let status: ReactNode;
  if (self) status = t('chat.selfNotes');
  else if (personal && online) status = <span className="on">{t('chat.online')}</span>;
  else if (personal) status = formatLastSeen(lastSeen, now);
  else status = t(channel ? 'chat.subscribers' : 'chat.members', { count: chat.memberCount });

  const phone = personal && !self ? (person?.phone ?? '') : '';
  const username = personal ? (person?.username ?? '') : '';
  const verified = personal ? (person?.verifiedName ?? '') : '';

  return (
    <aside className="info-panel" aria-label={t('info.title')}>
      <div className="panel-head">
        <button type="button" className="icon-btn" aria-label={t('common.close')} onClick={onClose}>
          <Icon name="close" size={20} />
        </button>
        <h3>{t(personal ? 'info.profile' : channel ? 'info.channel' : 'info.group')}</h3>
        {group && isAdminRole(chat.myRole) && (
          <button type="button" className="icon-btn" aria-label={t('group.edit')} onClick={() => setEditing(true)}>
            <Icon name="pencil" size={20} />
          </button>
        )}
      </div>
      <div className="panel-body info-body">
        <div className="info-hero">
          <ChatAvatar chat={chat} size={112} />
          <h2>{chatTitle(chat, meId)}</h2>
          <p className="info-status">{status}</p>
        </div>

        <div className="info-actions">
          <button type="button" onClick={onSearch}>
            <Icon name="search" size={22} />
            <span>{t('info.search')}</span>
          </button>
          <button type="button" onClick={toggleMute}>
            <Icon name={muted ? 'bell_slash_fill' : 'bell_fill'} size={22} />
            <span>{t(muted ? 'info.unmute' : 'info.mute')}</span>
          </button>
          {phone && (
            <a href={`tel:${phone}`}>
              <Icon name="phone" size={22} />
              <span>{t('info.call')}</span>
            </a>
          )}
        </div>

        <div className="card">
          {phone && (
            <CardRow label={t('info.phone')} onClick={() => void copyWithToast(phone)}>
              {formatPhone(phone)}
            </CardRow>
          )}
          {username && (
            <CardRow label={t('info.username')} onClick={() => void copyWithToast(`@${username}`)}>
              @{username}
            </CardRow>
          )}
          {verified && (
            <CardRow label={t('info.verified')} icon="badge_check">
              {verified}
            </CardRow>
          )}
          {group && chat.description && (
            <CardRow label={t('info.description')}>
              <span className="info-description">{chat.description}</span>
            </CardRow>
          )}
          <label className="item">
            <span className="txt">
              <span className="info-value">{t('info.notifications')}</span>
              <small>{muteLabel(chat, now) ?? t('info.on')}</small>
            </span>
            <input type="checkbox" className="switch" checked={!muted} onChange={toggleMute} />
          </label>
        </div>

        {group && isAdminRole(chat.myRole) && <InviteLinkSection chatId={chat.id} />}
        <SharedMediaTabs chatId={chat.id} />
        {group && <MembersSection chat={chat} onOpenUser={(userId) => void openPerson(userId)} />}
        {personal && !self && person && <BlockReportSection user={person} chatId={chat.id} />}
        {personal && (
          <div className="card">
            <button type="button" className="item" onClick={() => void confirmClearChat(chat, false)}>
              <span className="ii" style={{ background: '#8E8E93' }}>
                <Icon name="menu_clear" size={18} />
              </span>
              <span>{t('chat.clear')}</span>
            </button>
            <button
              type="button"
              className="item danger"
              onClick={() => void confirmClearChat(chat, true).then((deleted) => deleted && onGone())}
            >
              <span className="ii" style={{ background: '#FF3B30' }}>
                <Icon name="menu_trash" size={18} />
              </span>
              <span>{t('chat.delete')}</span>
            </button>
          </div>
        )}
        {group && <LeaveOrDeleteSection chat={chat} onGone={onGone} />}
      </div>
      {muting && <MuteDialog chat={chat} onClose={() => setMuting(false)} />}
      {editing && <GroupEditDialog chat={chat} onClose={() => setEditing(false)} />}
    </aside>
  );
}
