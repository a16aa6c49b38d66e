// The message feed of the open chat: day separators, the end-to-end note, system lines, the
// unread separator and the tiles, the phone-history strip and the button to the latest messages.
import { memo, useEffect, useMemo, useState, type ClipboardEvent, type RefObject } from 'react';
import { formatDaySeparator } from '../../core/format';
import { e2eNoteIndex, useE2eStart, usePhoneAsk } from '../../e2ee';
import { useLocale, useTranslate } from '../../core/i18n';
import { Icon, Spinner } from '../../core/ui';
import {
  canLoadOlder,
  ChatType,
  ContentType,
  emptyTimeline,
  mlsRowStatus,
  SyncEngine,
  useTimeline,
  type Chat,
  type Timeline,
  type TimelineItem,
} from '../../session';
import { deliveryState } from '../../core/ui/DeliveryTicks';
import { useChatsHost } from '../chatsHost';
import { toastCopyBlocked } from '../messages/savePolicy';
import { systemText } from '../messages/systemText';
import { chatTitle } from '../list/chatRules';
import { feedRows, firstUnreadSeq, unreadBadge } from './feedLayout';
import { MessageTile, type TileActions } from './MessageTile';
import { useFeedScroll, type FeedHandle } from './useFeedScroll';

export type { FeedHandle };

/**
 * The newest messages are always laid out for real, so that the first position (the unread
 * separator or the bottom) and the at-bottom test use true heights; older ones are laid out only
 * near the visible part, with an assumed height until then.
 */
const EAGER_TILES = 50;
const EMPTY_TIMELINE: Timeline = emptyTimeline();

export interface FeedProps {
  chat: Chat;
  meId: string;
  actions: TileActions;
  handle: RefObject<FeedHandle | null>;
}

/** The seqs of rows the phone may still have, handed over whenever the set changes. */
function usePhoneHistory(chatId: string, items: TimelineItem[]) {
  const early = useMemo(
    () => items.filter((item) => item.type === ContentType.MLS && mlsRowStatus(item.content) === 'early').map((item) => item.seq),
    [items],
  );
  const earlyKey = early.join(',');
  const { phone } = useChatsHost();
  useEffect(() => {
    if (earlyKey !== '') phone.askPhone(chatId, earlyKey.split(',').map(Number));
  }, [phone, chatId, earlyKey]);
  return usePhoneAsk(chatId);
}

// Separators and system lines keep their text between renders of the feed, until the language changes.
const DaySeparator = memo(function DaySeparator({ time }: { time: number }) {
  useLocale();
  return (
    <div className="day-sep">
      <span>{formatDaySeparator(time)}</span>
    </div>
  );
});

const SystemLine = memo(function SystemLine({ item }: { item: TimelineItem }) {
  useLocale();
  return (
    <div className="system-line" data-seq={item.seq || undefined}>
      <span>{systemText(item)}</span>
    </div>
  );
});

export function Feed({ chat, meId, actions, handle }: FeedProps) {
  const t = useTranslate();
  const chatId = chat.id;
  const timeline = useTimeline(chatId) ?? EMPTY_TIMELINE;
  const items = timeline.items;

  // The unread separator is fixed by the read mark the chat had when it opened.
  const [readAtOpen] = useState(() => Number(chat.lastReadSeq));
  const [unreadAt, setUnreadAt] = useState<number | null>(null);
  const firstUnread = unreadAt ?? (items.length > 0 ? firstUnreadSeq(items, readAtOpen, meId) : 0);
  if (unreadAt === null && items.length > 0) setUnreadAt(firstUnread);

  const e2eStart = useE2eStart(chatId);
  const hasMls = useMemo(() => items.some((item) => item.type === ContentType.MLS), [items]);
  const noteIndex = e2eStart !== undefined || hasMls ? e2eNoteIndex(items, e2eStart ?? null, canLoadOlder(timeline)) : null;
  const eagerFrom = items.length - EAGER_TILES;
  const rows = useMemo(
    () => feedRows(items, { meId, showNames: chat.type === ChatType.GROUP, firstUnreadSeq: firstUnread, noteIndex }),
    [items, meId, chat.type, firstUnread, noteIndex],
  );
  const bySeq = useMemo(() => new Map(items.filter((item) => item.seq !== 0).map((item) => [item.seq, item])), [items]);
  const phoneAsk = usePhoneHistory(chatId, items);

  const { scrollRef, content, onScroll, showToBottom, toBottom } = useFeedScroll({ chatId, meId, timeline, handle });
  // A company that forbids sharing to personal chats also forbids copying selected text out.
  const host = useChatsHost();
  const copyBlocked = host.useBlockForwardToPersonal();
  const onCopy = (event: ClipboardEvent<HTMLDivElement>) => {
    if (!copyBlocked) return;
    event.preventDefault();
    toastCopyBlocked();
  };

  const chatName = chatTitle(chat, meId);
  const peerRead = Number(chat.peerLastReadSeq);
  const peerDelivered = Number(chat.peerLastDeliveredSeq);
  const badge = showToBottom ? unreadBadge(items, Number(chat.lastReadSeq), meId) : '';

  return (
    <div className="feed-wrap">
      {phoneAsk && (
        <div className="phone-strip">
          {t(phoneAsk === 'loading' ? 'e2e.phoneLoading' : 'e2e.phoneFailed')}
          {phoneAsk === 'failed' && (
            <button
              type="button"
              className="link-inline"
              onClick={() => {
                host.phone.retryAsk(chatId);
                void SyncEngine.loadOlder(chatId);
              }}
            >
              {t('common.retry')}
            </button>
          )}
        </div>
      )}
      <div className="feed" ref={scrollRef} onScroll={onScroll} onCopy={onCopy} onCut={onCopy}>
        <div className="feed-column" ref={content}>
          {timeline.loadingOlder && (
            <div className="feed-loading">
              <Spinner />
            </div>
          )}
          {items.length === 0 && !timeline.loadingOlder && (
            <p className="feed-empty">{t(timeline.historyStart > 0 ? 'chat.emptyHistory' : 'chat.emptyNew')}</p>
          )}
          {rows.map((row) => {
            switch (row.kind) {
              case 'day':
                return <DaySeparator key={row.key} time={row.time} />;
              case 'note':
                return (
                  <div key={row.key} className="e2e-note">
                    <Icon name="e2e_lock" size={16} />
                    {t('chat.e2eNote')}
                  </div>
                );
              case 'system':
                return <SystemLine key={row.key} item={row.item} />;
              case 'unread':
                return (
                  <div key={row.key} className="unread-sep">
                    <span>{t('chat.unreadSep')}</span>
                  </div>
                );
              case 'tile': {
                const { item } = row;
                const out = item.senderId === meId;
                const meta = !row.joinedBelow || item.status !== undefined;
                return (
                  <MessageTile
                    key={row.key}
                    item={item}
                    meId={meId}
                    joinedAbove={row.joinedAbove}
                    joinedBelow={row.joinedBelow}
                    showName={row.showName}
                    replied={item.replyToSeq > 0 ? (bySeq.get(item.replyToSeq) ?? null) : undefined}
                    chatName={chatName}
                    delivery={out && meta ? deliveryState(item, peerRead, peerDelivered) : undefined}
                    deferred={row.index < eagerFrom}
                    actions={actions}
                  />
                );
              }
            }
          })}
        </div>
      </div>
      {showToBottom && (
        <button type="button" className="to-bottom" aria-label={t('chat.toBottom')} onClick={toBottom}>
          <Icon name="chevron_down" size={24} />
          {badge && <span className="badge">{badge}</span>}
        </button>
      )}
    </div>
  );
}
