// A new call from the calls tab: pick one person (a call in the personal chat) or several (a call
// in a new call chat).
import { useEffect, useMemo, useState } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { displayName } from '../../chats/users/displayName';
import { Icon, Spinner, showToast } from '../../core/ui';
import { ApiClient, ApiError, ChatSchema, ChatsStore, decodeJson, useMyUserId, type User } from '../../session';
import { createCallChat } from '../controller/callApi';
import { contactUsers } from '../screens/candidates';
import { startCall } from '../screens/startCall';

const MAX_PICKED = 31;
const nameOf = (user: User) => displayName(user);

/** The personal chat with a person, made when there is none. */
async function directChatWith(userId: string) {
  const chat = decodeJson(ChatSchema, (await ApiClient.post('/v1/chats/direct', { user_id: userId })) ?? {});
  ChatsStore.upsert(chat);
  return chat;
}

export function NewCallPanel({ onBack, onOpenChat }: { onBack: () => void; onOpenChat: (chatId: string) => void }) {
  const t = useTranslate();
  const me = useMyUserId();
  const [people, setPeople] = useState<User[] | null>(null);
  const [search, setSearch] = useState('');
  const [picked, setPicked] = useState<User[]>([]);
  const [busy, setBusy] = useState<'' | 'audio' | 'video'>('');

  useEffect(() => {
    let live = true;
    contactUsers().then(
      (list) => live && setPeople(list),
      () => live && setPeople([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const needle = search.trim().toLowerCase();
  const shown = useMemo(
    () => (people ?? []).filter((u) => u.id !== me && (!needle || nameOf(u).toLowerCase().includes(needle))),
    [people, me, needle],
  );
  const toggle = (user: User) =>
    setPicked((list) =>
      list.some((u) => u.id === user.id) ? list.filter((u) => u.id !== user.id) : [...list, user].slice(0, MAX_PICKED),
    );

  const place = async (video: boolean) => {
    setBusy(video ? 'video' : 'audio');
    try {
      if (picked.length === 1) {
        const chat = await directChatWith(picked[0].id);
        await startCall(chat, video);
        onOpenChat(chat.id);
      } else {
        const chat = await createCallChat(picked.map((u) => u.id));
        ChatsStore.upsert(chat);
        await startCall(chat, video);
      }
      onBack();
    } catch (error) {
      const code = error instanceof ApiError ? error.code : '';
      showToast(translate(code === 'outdated' ? 'call.addUpdate' : code === 'call_full' ? 'call.full' : 'call.startFailed'));
    } finally {
      setBusy('');
    }
  };

  return (
    <div className="panel new-call">
      <div className="panel-head">
        <button type="button" className="icon-btn" aria-label={t('common.back')} onClick={onBack}>
          <Icon name="caret_left" size={20} />
        </button>
        <h3>{t(picked.length > 1 ? 'calls.newGroupCall' : 'calls.newCall')}</h3>
      </div>
      <label className="search">
        <Icon name="search" size={18} />
        <input type="search" placeholder={t('chats.search')} aria-label={t('chats.search')} value={search} onChange={(e) => setSearch(e.target.value)} autoFocus />
      </label>
      <div className="panel-body">
        {people === null && <Spinner />}
        {people !== null && shown.length === 0 && <p className="empty-list">{t('calls.noOne')}</p>}
        {shown.map((user) => (
          <label key={user.id} className="call-add-row">
            <input type="checkbox" checked={picked.some((u) => u.id === user.id)} onChange={() => toggle(user)} />
            {nameOf(user)}
          </label>
        ))}
      </div>
      {picked.length > 0 && (
        <div className="new-call-buttons">
          <button type="button" disabled={busy !== ''} onClick={() => void place(false)}>
            {busy === 'audio' ? <Spinner /> : <Icon name="chat_phone" size={18} />}
            {t('calls.call')}
          </button>
          <button type="button" disabled={busy !== ''} onClick={() => void place(true)}>
            <Icon name="chat_video" size={18} />
            {t('calls.videoCall')}
          </button>
        </div>
      )}
    </div>
  );
}
