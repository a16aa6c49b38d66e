// Adding people to a call: invites in a group call, a move into a new call chat from a one-to-one call.
import { useEffect, useMemo, useState } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { Spinner } from '../../core/ui';
import { contactUser, displayName, fetchContacts, fetchGroupMembers } from '../../chats';
import { ApiError, ChatType, ChatsStore, WsError, useChat, useMyUserId, type User } from '../../session';
import { addCallChatMembers, createCallChat } from '../controller/callApi';
import { CallBlocked, CallError, CallMoveLost } from '../controller/callErrors';
import { MAX_GROUP_CALL, useCallState } from '../controller/callState';
import { callController } from '../controller/pageCallController';
import { Sheet } from './Sheet';

const nameOf = (user: User) => displayName(user);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Who can be added: the group's members in a group chat, else the user's contacts. */
async function loadCandidates(groupChatId: string | null): Promise<User[]> {
  if (groupChatId) return (await fetchGroupMembers(groupChatId)).flatMap((member) => (member.user ? [member.user] : []));
  return (await fetchContacts()).map(contactUser);
}

/** The error mapping of the two REST calls of adding people. */
function addError(error: unknown, names: (ids: string[]) => string): CallError {
  const code = error instanceof ApiError || error instanceof WsError ? error.code : '';
  const listed = error instanceof ApiError && error.message !== error.code
    ? error.message.split(',').map((s) => s.trim()).filter(Boolean)
    : [];
  if (code === 'outdated') return listed.length > 0 ? new CallError('call.addOutdated', { name: names(listed) }) : new CallError('call.addUpdate');
  if (code === 'blocked') return new CallError('call.addBlocked', { name: names(listed) });
  if (code === 'call_full') return new CallError('call.full');
  return new CallError('call.addFailed');
}

export function AddPeopleSheet({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const me = useMyUserId();
  const call = useCallState();
  const chat = useChat(call.chatId);
  const [candidates, setCandidates] = useState<User[] | null>(null);
  const [search, setSearch] = useState('');
  const [picked, setPicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const groupChat = chat?.type === ChatType.GROUP;

  useEffect(() => {
    let live = true;
    loadCandidates(groupChat ? call.chatId : null).then(
      (list) => live && setCandidates(list),
      () => live && setCandidates([]),
    );
    return () => {
      live = false;
    };
    // Loaded once when the sheet opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const inCall = Object.entries(call.roster).filter(([, s]) => s === 'ringing' || s === 'joined').map(([id]) => id);
  const peerId = call.group ? '' : (chat?.peer?.id ?? call.peerId);
  const shown = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return (candidates ?? []).filter(
      (u) => u.id !== me && u.id !== peerId && !inCall.includes(u.id) && (!needle || nameOf(u).toLowerCase().includes(needle)),
    );
  }, [candidates, search, me, peerId, inCall]);
  const limit = call.group ? MAX_GROUP_CALL - Math.max(inCall.length, 1) : MAX_GROUP_CALL - 2;

  const names = (ids: string[]) =>
    ids.map((id) => {
      const user = candidates?.find((u) => u.id === id);
      return user ? nameOf(user) : translate('call.peerFallback');
    }).join(', ');

  const add = async () => {
    setBusy(true);
    setError('');
    try {
      await addToCall(picked, names);
      onClose();
    } catch (failure) {
      setError(failure instanceof CallError ? failure.message : t('call.addFailed'));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (id: string) =>
    setPicked((list) => (list.includes(id) ? list.filter((x) => x !== id) : list.length >= limit ? list : [...list, id]));

  return (
    <Sheet title={t('call.addTitle')} onClose={onClose} className="call-add">
      <input className="call-add-search" type="search" placeholder={t('call.addSearch')} aria-label={t('call.addSearch')} value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="call-add-list">
        {candidates === null && <Spinner />}
        {candidates !== null && shown.length === 0 && <p>{t(groupChat ? 'call.addEmpty' : 'call.addContactsEmpty')}</p>}
        {shown.map((user) => (
          <label key={user.id} className="call-add-row">
            <input type="checkbox" checked={picked.includes(user.id)} onChange={() => toggle(user.id)} />
            {nameOf(user)}
          </label>
        ))}
      </div>
      {error && <p className="call-add-error" role="status">{error}</p>}
      <div className="call-sheet-buttons">
        <button type="button" onClick={onClose}>{t('common.cancel')}</button>
        <button type="button" className="call-sheet-primary" disabled={picked.length === 0 || busy} onClick={() => void add()}>
          {t('call.addInvite')}{picked.length > 0 ? ` · ${picked.length}` : ''}
        </button>
      </div>
    </Sheet>
  );
}

/** Invites into a group call, or moves a one-to-one call into a new call chat with the picked people. */
async function addToCall(picked: string[], names: (ids: string[]) => string): Promise<void> {
  const call = callController.state;
  const chat = ChatsStore.getChat(call.chatId);
  const rest = async <T,>(run: () => Promise<T>): Promise<T> => {
    try {
      return await run();
    } catch (error) {
      throw addError(error, names);
    }
  };
  if (call.group) {
    if (chat?.type === ChatType.CALL) ChatsStore.upsert(await rest(() => addCallChatMembers(call.chatId, picked)));
    await callController.invite(picked);
    return;
  }
  const peer = chat?.peer?.id ?? call.peerId;
  const callChat = await rest(() => createCallChat([peer, ...picked]));
  ChatsStore.upsert(callChat);
  try {
    await callController.moveToGroup(callChat.id, picked, call.callId);
  } catch (error) {
    if (error instanceof CallBlocked) throw new CallError('call.addBlocked', { name: names(error.userIds) });
    if (!(error instanceof CallMoveLost)) throw error;
    // The peer moved the call first: add the picks to the group call it made.
    for (let i = 0; i < 30 && !callController.state.group; i++) await sleep(100);
    if (!callController.state.group) throw new CallError('call.gone');
    const now = callController.state;
    ChatsStore.upsert(await rest(() => addCallChatMembers(now.chatId, picked)));
    await callController.invite(picked);
  }
}
