// The chat list column: header, search, connection strip, folder chips, archive row, the rows in
// order, and while searching the chats by title and the messages by text.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useTranslate } from '../../core/i18n';
import { Icon, Spinner } from '../../core/ui';
import {
  ConnectionStore,
  unreadCount,
  useChatsStore,
  useMyUserId,
  useTimelineStore,
  type Chat,
  type Timeline,
} from '../../session';
import { ALL_CHATS, folderLabel } from '../folders/folderRules';
import { useFoldersStore } from '../folders/foldersStore';
import { useChatActivities } from './chatActivity';
import { ChatRow } from './ChatRow';
import { neighbourId, registerChatList } from './chatListHandle';
import { archivedCount, chipCount, listChats, selectedFolder, type ListedChat } from './listSelection';
import { MessageSearchResults } from './MessageSearchResults';
import { ROW_HEIGHT, useRowWindow } from './useRowWindow';
import './list.css';

export interface ChatListViewProps {
  activeId: string | undefined;
  onOpen: (chatId: string, seq?: number) => void;
  onSettings: () => void;
  onNewChat: () => void;
  /** With `onArchive`, the page controls the archive view; without, the list keeps its own. */
  archive?: boolean;
  onArchive?: (archive: boolean) => void;
}

/** Unread counts by timeline object: timelines are replaced on change, so an unchanged one is not counted again. */
const unreadCache = new WeakMap<Timeline, { lastReadSeq: number; myUserId: string | undefined; count: number }>();

function cachedUnreadCount(timeline: Timeline | undefined, lastReadSeq: number, myUserId: string | undefined): number {
  if (!timeline) return 0;
  const hit = unreadCache.get(timeline);
  if (hit && hit.lastReadSeq === lastReadSeq && hit.myUserId === myUserId) return hit.count;
  const count = unreadCount(timeline, lastReadSeq, myUserId);
  unreadCache.set(timeline, { lastReadSeq, myUserId, count });
  return count;
}

export function ChatListView({ activeId, onOpen, onSettings, onNewChat, archive, onArchive }: ChatListViewProps) {
  const t = useTranslate();
  const [ownArchive, setOwnArchive] = useState(false);
  const inArchive = archive ?? ownArchive;
  const setArchive = onArchive ?? setOwnArchive;
  const [search, setSearch] = useState('');
  const [folderId, setFolderId] = useState(ALL_CHATS);
  const query = search.trim().toLowerCase();

  const loaded = useChatsStore((s) => s.loaded);
  const error = useChatsStore((s) => s.error);
  const chats = useChatsStore((s) => s.chats);
  const status = ConnectionStore((s) => s.status);
  const myUserId = useMyUserId();
  const folders = useFoldersStore((s) => s.folders);

  // Order keys and unread counts as arrays compared element by element: a message re-renders the
  // list only when one of them changes.
  const ids = useMemo(() => Object.keys(chats), [chats]);
  const activity = useChatActivities(ids, chats);
  const unread = useTimelineStore(
    useShallow((s) => ids.map((id) => cachedUnreadCount(s.timelines[id], Number(chats[id].lastReadSeq), myUserId))),
  );
  const entries = useMemo<ListedChat[]>(
    () => ids.map((id, i) => ({ chat: chats[id], activity: activity[i] ?? 0, unreadCount: unread[i] ?? 0 })),
    [ids, chats, activity, unread],
  );

  const folder = selectedFolder(folderId, folders);
  const listed = useMemo(
    () => listChats(entries, { query, archive: inArchive, folder, myUserId }),
    [entries, query, inArchive, folder, myUserId],
  );
  const listedIds = useMemo(() => listed.map((entry) => entry.chat.id), [listed]);
  const archived = useMemo(() => archivedCount(entries), [entries]);

  const searching = query !== '';
  const showChips = !inArchive && !searching;
  const selected = folder === ALL_CHATS ? ALL_CHATS : folder.id;
  const showArchiveRow = showChips && selected === ALL_CHATS && archived > 0;

  // Only the rows in or near the view are rendered.
  const listBox = useRef<HTMLDivElement>(null);
  const rowsStart = useRef<HTMLDivElement>(null);
  const above = `${loaded}:${showArchiveRow}:${searching && listed.length > 0}`;
  const { first, last, reveal } = useRowWindow(listBox, rowsStart, listedIds.length, above);

  // The keyboard shortcuts reach the list through its handle.
  const searchInput = useRef<HTMLInputElement>(null);
  const latest = useRef({ listedIds, activeId, onOpen, reveal });
  latest.current = { listedIds, activeId, onOpen, reveal };
  useEffect(
    () =>
      registerChatList({
        focusSearch: () => searchInput.current?.focus(),
        openNeighbour: (direction) => {
          const { listedIds: shown, activeId: open, onOpen: openChat, reveal: show } = latest.current;
          const id = neighbourId(shown, open, direction);
          if (id === null) return false;
          openChat(id);
          show(shown.indexOf(id));
          return true;
        },
      }),
    [],
  );

  const open = useCallback((chatId: string, seq?: number) => onOpen(chatId, seq), [onOpen]);

  return (
    <div className="chat-list-pane">
      <div className="panel-head">
        {inArchive ? (
          <>
            <button type="button" className="icon-btn" aria-label={t('common.back')} onClick={() => setArchive(false)}>
              <Icon name="caret_left" size={20} />
            </button>
            <h3>{t('chats.archive')}</h3>
          </>
        ) : (
          <>
            <h3>{t('chats.title')}</h3>
            <button type="button" className="icon-btn" aria-label={t('chats.menu')} title={t('chats.menu')} onClick={onSettings}>
              <Icon name="rail_menu" size={20} />
            </button>
            <button type="button" className="icon-btn" aria-label={t('chats.newChat')} title={t('chats.newChat')} onClick={onNewChat}>
              <Icon name="pencil" size={20} />
            </button>
          </>
        )}
      </div>
      <label className="search">
        <Icon name="search" size={18} />
        <input
          ref={searchInput}
          type="search"
          value={search}
          placeholder={t('chats.search')}
          aria-label={t('chats.search')}
          onChange={(event) => setSearch(event.target.value)}
        />
        {search !== '' && (
          <button type="button" className="icon-btn search-clear" aria-label={t('common.clear')} onClick={() => setSearch('')}>
            <Icon name="close" size={16} />
          </button>
        )}
      </label>
      {loaded && status !== 'online' && (
        <div className="connection-strip" role="status">
          {status === 'connecting' ? (
            <>
              <Spinner size={14} />
              {t('chats.connecting')}
            </>
          ) : (
            t('chats.offline')
          )}
        </div>
      )}
      {showChips && (
        <div className="folder-chips" role="tablist">
          {[{ id: ALL_CHATS, label: t('chats.all'), count: null as number | null }]
            .concat(folders.map((f) => ({ id: f.id, label: folderLabel(f), count: chipCount(f, entries) })))
            .map((chip) => (
              <button
                key={chip.id}
                type="button"
                role="tab"
                className={`folder-chip${chip.id === selected ? ' on' : ''}`}
                aria-selected={chip.id === selected}
                data-folder-id={chip.id}
                onClick={() => setFolderId(chip.id === selected ? ALL_CHATS : chip.id)}
              >
                {chip.label}
                {chip.count !== null && chip.count > 0 && <span className="chip-count">{chip.count}</span>}
              </button>
            ))}
        </div>
      )}
      <div className="chat-list" ref={listBox}>
        {!loaded ? (
          <div className="list-spinner">
            <Spinner />
          </div>
        ) : error ? (
          <p className="empty-list">{t(error)}</p>
        ) : (
          <>
            {showArchiveRow && (
              <button type="button" className="archive-row" onClick={() => setArchive(true)}>
                <span className="archive-icon">
                  <Icon name="chats_archive" size={24} />
                </span>
                <span className="row-name">{t('chats.archive')}</span>
                <span className="archive-count">{archived}</span>
              </button>
            )}
            {searching && listed.length > 0 && <h4 className="list-heading">{t('search.chats')}</h4>}
            <div ref={rowsStart} style={{ height: first * ROW_HEIGHT }} />
            {listedIds.slice(first, last).map((id) => (
              <ChatRow key={id} chatId={id} active={id === activeId} onOpen={open} />
            ))}
            <div style={{ height: (listedIds.length - last) * ROW_HEIGHT }} />
            {!searching && listed.length === 0 && (
              <p className="empty-list">{t(selected === 'unread' ? 'chats.allRead' : 'chats.empty')}</p>
            )}
            {searching && <MessageSearchResults needle={query} onOpen={open} none={listed.length === 0} />}
          </>
        )}
      </div>
    </div>
  );
}
