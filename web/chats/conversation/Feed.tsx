// The message feed of the open chat: one scroll container, older pages loaded near the top, kept
// at the bottom while the user is there, read marks while the page is visible and the feed is at
// the bottom.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { formatDaySeparator } from '../../core/format';
import { useTranslate } from '../../core/i18n';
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
import { deliveryState } from '../messages/deliveryState';
import { slots } from '../messages/slots';
import { systemText } from '../messages/systemText';
import { chatTitle } from './chatRules';
import { e2eNoteIndex, feedRows, firstUnreadSeq, unreadBadge } from './feedLayout';
import { MessageTile, type TileActions } from './MessageTile';
import { markChatRead } from './readMarks';

/** Less than this left below the visible part counts as the bottom. */
export const BOTTOM_SLACK_PX = 80;
/** Closer than this to the top asks for older messages. */
export const OLDER_TRIGGER_PX = 300;
/** The unread separator sits this far below the top when the chat opens. */
const UNREAD_OFFSET_PX = 12;
const FILL_SLACK_PX = 40;
/**
 * The newest messages are always laid out for real, so that the first position (the unread
 * separator or the bottom) and the at-bottom test use true heights; older ones are laid out only
 * near the visible part, with an assumed height until then.
 */
const EAGER_TILES = 50;
/**
 * After a jump, scroll events already queued by earlier moves still report the old place; for
 * this long they may not set the view back "at the bottom" (which would pull it down again).
 */
const REVEAL_SETTLE_MS = 1_000;

const EMPTY_TIMELINE: Timeline = emptyTimeline();

const distanceToBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight;
const pageVisible = () => document.visibilityState === 'visible';

/** What the conversation asks of the feed directly. */
export interface FeedHandle {
  /** Scrolls the message to the middle and highlights it; false when it is not rendered. */
  reveal(seq: number): boolean;
}

export interface FeedProps {
  chat: Chat;
  meId: string;
  actions: TileActions;
  handle: RefObject<FeedHandle | null>;
}

/** Restarts the highlight of a message the view jumped to. */
function flash(element: HTMLElement): void {
  element.classList.remove('flash');
  void element.offsetWidth;
  element.classList.add('flash');
}

/** The seqs of rows the phone may still have, handed over whenever the set changes. */
function usePhoneHistory(chatId: string, items: TimelineItem[]) {
  const early = useMemo(
    () => items.filter((item) => item.type === ContentType.MLS && mlsRowStatus(item.content) === 'early').map((item) => item.seq),
    [items],
  );
  const earlyKey = early.join(',');
  useEffect(() => {
    if (earlyKey !== '') slots.askPhone(chatId, earlyKey.split(',').map(Number));
  }, [chatId, earlyKey]);
  return slots.usePhoneAsk(chatId);
}

export function Feed({ chat, meId, actions, handle }: FeedProps) {
  const t = useTranslate();
  const chatId = chat.id;
  const timeline = useTimeline(chatId) ?? EMPTY_TIMELINE;
  const items = timeline.items;
  const scrollRef = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);

  // The unread separator is fixed by the read mark the chat had when it opened.
  const [readAtOpen] = useState(() => Number(chat.lastReadSeq));
  const [unreadAt, setUnreadAt] = useState<number | null>(null);
  const firstUnread = unreadAt ?? (items.length > 0 ? firstUnreadSeq(items, readAtOpen, meId) : 0);
  if (unreadAt === null && items.length > 0) setUnreadAt(firstUnread);

  const e2eStart = slots.useE2eStart(chatId);
  const hasMls = useMemo(() => items.some((item) => item.type === ContentType.MLS), [items]);
  const noteIndex = e2eStart !== undefined || hasMls ? e2eNoteIndex(items, e2eStart ?? null, canLoadOlder(timeline)) : null;
  const eagerFrom = items.length - EAGER_TILES;
  const rows = useMemo(
    () => feedRows(items, { meId, showNames: chat.type === ChatType.GROUP, firstUnreadSeq: firstUnread, noteIndex }),
    [items, meId, chat.type, firstUnread, noteIndex],
  );
  const bySeq = useMemo(() => new Map(items.filter((item) => item.seq !== 0).map((item) => [item.seq, item])), [items]);
  const phoneAsk = usePhoneHistory(chatId, items);

  // ---- scrolling ----
  const view = useRef({ initialized: false, atBottom: false, firstKey: '', lastKey: '', height: 0, top: 0, revealUntil: 0 });
  const [showToBottom, setShowToBottom] = useState(false);

  const markIfAtBottom = useCallback(() => {
    if (pageVisible() && view.current.atBottom) markChatRead(chatId);
  }, [chatId]);

  const loadOlderIfShort = useCallback(() => {
    const el = scrollRef.current;
    const current = timeline;
    if (!el || el.scrollHeight > el.clientHeight + FILL_SLACK_PX) return;
    if (!canLoadOlder(current) || current.loadingOlder) return;
    if (current.items.length > 0 || current.historyStart > 0) void SyncEngine.loadOlder(chatId);
  }, [chatId, scrollRef, timeline]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const s = view.current;
    if (items.length === 0) {
      s.atBottom = !canLoadOlder(timeline) && !timeline.loadingOlder;
      return;
    }
    const last = items[items.length - 1];
    if (!s.initialized) {
      s.initialized = true;
      const separator = el.querySelector<HTMLElement>('.unread-sep');
      el.scrollTop = separator ? separator.offsetTop - UNREAD_OFFSET_PX : el.scrollHeight;
      s.atBottom = distanceToBottom(el) < BOTTOM_SLACK_PX;
      setShowToBottom(!s.atBottom);
    } else if (items[0].key !== s.firstKey && s.height > 0) {
      // Older messages came in above: the visible ones stay where they are.
      el.scrollTop = s.top + (el.scrollHeight - s.height);
    } else if (s.atBottom || (last.key !== s.lastKey && last.senderId === meId)) {
      el.scrollTop = el.scrollHeight;
      s.atBottom = true;
    }
    s.firstKey = items[0].key;
    s.lastKey = last.key;
    s.height = el.scrollHeight;
    s.top = el.scrollTop;
  }, [items, meId, scrollRef, timeline]);

  useEffect(() => {
    loadOlderIfShort();
  }, [loadOlderIfShort]);

  // Pictures that finish loading keep the view at the bottom while it is there.
  useEffect(() => {
    const el = scrollRef.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (view.current.atBottom) el.scrollTop = el.scrollHeight;
      view.current.height = el.scrollHeight;
      view.current.top = el.scrollTop;
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, [scrollRef]);

  // Read marks: at mount, when the number of messages changes, when the page shows or gets focus.
  useEffect(() => {
    markIfAtBottom();
  }, [items.length, markIfAtBottom]);
  useEffect(() => {
    document.addEventListener('visibilitychange', markIfAtBottom);
    window.addEventListener('focus', markIfAtBottom);
    return () => {
      document.removeEventListener('visibilitychange', markIfAtBottom);
      window.removeEventListener('focus', markIfAtBottom);
    };
  }, [markIfAtBottom]);

  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    const distance = distanceToBottom(el);
    const s = view.current;
    s.atBottom = distance < BOTTOM_SLACK_PX && performance.now() >= s.revealUntil;
    s.top = el.scrollTop;
    setShowToBottom(distance > el.clientHeight / 2);
    if (el.scrollTop < OLDER_TRIGGER_PX) void SyncEngine.loadOlder(chatId);
    markIfAtBottom();
  };

  useImperativeHandle(
    handle,
    () => ({
      reveal(seq) {
        const target = scrollRef.current?.querySelector<HTMLElement>(`[data-seq="${seq}"]`);
        if (!target) return false;
        // Leaving the bottom now, so that nothing pulls the view back down during the scroll.
        view.current.atBottom = false;
        view.current.revealUntil = performance.now() + REVEAL_SETTLE_MS;
        const bubble = target.querySelector<HTMLElement>('.bubble') ?? target;
        bubble.scrollIntoView({ block: 'center', behavior: 'smooth' });
        flash(bubble);
        return true;
      },
    }),
    [],
  );

  const toBottom = () => {
    const el = scrollRef.current;
    el?.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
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
                slots.retryPhoneAsk(chatId);
                void SyncEngine.loadOlder(chatId);
              }}
            >
              {t('common.retry')}
            </button>
          )}
        </div>
      )}
      <div className="feed" ref={scrollRef} onScroll={onScroll}>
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
                return (
                  <div key={row.key} className="day-sep">
                    <span>{formatDaySeparator(row.time)}</span>
                  </div>
                );
              case 'note':
                return (
                  <div key={row.key} className="e2e-note">
                    <Icon name="e2e_lock" size={16} />
                    {t('chat.e2eNote')}
                  </div>
                );
              case 'system':
                return (
                  <div key={row.key} className="system-line" data-seq={row.item.seq || undefined}>
                    <span>{systemText(row.item)}</span>
                  </div>
                );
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
                    canCall={slots.startCall !== null}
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
