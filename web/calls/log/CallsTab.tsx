// The calls tab: the call log with search and filters, and the new-call panel.
import { useEffect, useMemo, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { formatListTime, useNow } from '../../core/format';
import { Icon } from '../../core/ui';
import { ChatAvatar, chatTitle, isVisibleChat } from '../../chats';
import { useMyUserId } from '../../session';
import { startCall } from '../screens/startCall';
import { callLogSubtitle } from '../../chats/messages/callMessage';
import { CallsSeenStore, useCallLog, type CallLogGroup } from './callLog';
import { NewCallPanel } from './NewCallPanel';
import '../screens/calls.css';

type Filter = 'all' | 'missed' | 'outgoing';

export function CallsTab({ onOpenChat }: { onOpenChat: (chatId: string) => void }) {
  const [newCall, setNewCall] = useState(false);
  if (newCall) return <NewCallPanel onBack={() => setNewCall(false)} onOpenChat={onOpenChat} />;
  return <CallLog onOpenChat={onOpenChat} onNewCall={() => setNewCall(true)} />;
}

function CallLog({ onOpenChat, onNewCall }: { onOpenChat: (chatId: string) => void; onNewCall: () => void }) {
  const t = useTranslate();
  const me = useMyUserId();
  const groups = useCallLog();
  const now = useNow();
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<Filter>('all');

  // Looking at the log marks it seen, and so does a call that arrives while it is shown, also one
  // that joins an existing row.
  const newestAt = groups[0]?.at ?? 0;
  useEffect(() => CallsSeenStore.getState().markSeen(newestAt), [newestAt]);

  const missedTotal = groups.reduce((sum, g) => sum + (g.missed ? g.count : 0), 0);
  const needle = search.trim().toLowerCase();
  const shown = useMemo(
    () =>
      groups.filter(
        (g) =>
          (filter === 'all' || (filter === 'missed' ? g.missed : g.entry.outgoing)) &&
          (!needle || chatTitle(g.chat, me).toLowerCase().includes(needle)),
      ),
    [groups, filter, needle, me],
  );

  return (
    <div className="chat-list-pane calls-tab">
      <div className="panel-head">
        <h3>{t('calls.title')}</h3>
        <button type="button" className="icon-btn" aria-label={t('calls.newCall')} title={t('calls.newCall')} onClick={onNewCall}>
          <Icon name="call_add" size={20} />
        </button>
      </div>
      <label className="search">
        <Icon name="search" size={18} />
        <input type="search" placeholder={t('chats.search')} aria-label={t('chats.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        {search && (
          <button type="button" className="icon-btn" aria-label={t('common.clear')} onClick={() => setSearch('')}>
            <Icon name="close" size={16} />
          </button>
        )}
      </label>
      <div className="calls-filters" role="tablist">
        {(['all', 'missed', 'outgoing'] as const).map((id) => (
          <button key={id} type="button" role="tab" aria-selected={filter === id} className={`calls-chip${filter === id ? ' on' : ''}`} onClick={() => setFilter(id)}>
            {t(id === 'all' ? 'calls.filterAll' : id === 'missed' ? 'calls.filterMissed' : 'calls.filterOutgoing')}
            {id === 'missed' && missedTotal > 0 && <span className="calls-chip-badge">{missedTotal}</span>}
          </button>
        ))}
      </div>
      <div className="chat-list calls-log">
        {shown.length === 0 &&
          (needle ? (
            <p className="empty-list">{t('calls.nothingFound')}</p>
          ) : (
            <div className="empty-list">
              <p>{t('calls.empty')}</p>
              <p className="calls-empty-hint">{t('calls.emptyHint')}</p>
            </div>
          ))}
        {shown.map((group) => (
          <CallRow key={group.key} group={group} now={now} onOpenChat={onOpenChat} />
        ))}
      </div>
    </div>
  );
}

function CallRow({ group, now, onOpenChat }: { group: CallLogGroup; now: number; onOpenChat: (chatId: string) => void }) {
  const t = useTranslate();
  const me = useMyUserId();
  const { chat, entry } = group;
  const title = chatTitle(chat, me);
  return (
    <div className={`row call-row${group.missed ? ' missed' : ''}`} data-call-row={entry.callId}>
      <button type="button" className="call-row-main" onClick={() => (isVisibleChat(chat) ? onOpenChat(chat.id) : void startCall(chat, entry.video))}>
        <ChatAvatar chat={chat} size={52} />
        <span className="row-body">
          <span className="row-name">
            {title}
            {group.count > 1 ? ` (${group.count})` : ''}
          </span>
          <span className="call-row-sub">
            <Icon name={entry.outgoing ? 'arrow_up_right' : 'arrow_down_left'} size={14} />
            {callLogSubtitle(entry, t)}
          </span>
        </span>
        <span className="row-time">{formatListTime(group.at, now)}</span>
      </button>
      <button
        type="button"
        className="icon-btn call-row-back"
        title={t(entry.video ? 'calls.videoCall' : 'calls.call')}
        aria-label={`${t('calls.callBack')}: ${title}`}
        onClick={() => void startCall(chat, entry.video)}
      >
        <Icon name={entry.video ? 'chat_video' : 'chat_phone'} size={20} />
      </button>
    </div>
  );
}
