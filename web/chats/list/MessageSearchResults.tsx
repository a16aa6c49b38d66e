// Messages found by text among the timelines in memory, newest first, each opening its message.
import { useMemo } from 'react';
import { formatListTime } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { useChatsStore, useMyUserId, useTimelineStore } from '../../session';
import { ChatAvatar } from './ChatAvatar';
import { chatTitle } from './chatRules';
import { searchMessages, snippetParts } from './messageSearch';

export function SearchSnippet({ text, needle }: { text: string; needle: string }) {
  const { before, match, after } = snippetParts(text, needle);
  return (
    <>
      {before}
      {match && <mark>{match}</mark>}
      {after}
    </>
  );
}

export interface MessageSearchResultsProps {
  needle: string;
  onOpen: (chatId: string, seq?: number) => void;
  /** No chat matched either: say that nothing was found. */
  none: boolean;
}

export function MessageSearchResults({ needle, onOpen, none }: MessageSearchResultsProps) {
  const t = useTranslate();
  const chats = useChatsStore((s) => s.chats);
  const timelines = useTimelineStore((s) => s.timelines);
  const myUserId = useMyUserId();
  const hits = useMemo(() => searchMessages(needle, chats, timelines), [needle, chats, timelines]);

  if (hits.length === 0) return none ? <p className="empty-list">{t('chats.notFound')}</p> : null;
  return (
    <>
      <h4 className="list-heading">{t('search.messages')}</h4>
      {hits.map((item) => {
        const chat = chats[item.chatId];
        return (
          <button key={`${item.chatId}:${item.key}`} type="button" className="row search-hit" onClick={() => onOpen(item.chatId, item.seq)}>
            <ChatAvatar chat={chat} />
            <span className="row-body">
              <span className="row-line">
                <span className="row-name">{chatTitle(chat, myUserId)}</span>
                <span className="row-time">{formatListTime(item.createdAt)}</span>
              </span>
              <span className="row-preview">
                {item.senderId === myUserId && <span className="author">{t('chats.you')}: </span>}
                <SearchSnippet text={item.text} needle={needle} />
              </span>
            </span>
          </button>
        );
      })}
    </>
  );
}
