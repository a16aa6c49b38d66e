// The bar of pinned messages over the feed: one pin at a time, newest first; a click jumps to it
// and moves on to the previous one.
import { useEffect, useState } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, showToast } from '../../core/ui';
import { e2ee, fetchMessage, toTimelineItem, useTimeline, type Chat, type TimelineItem } from '../../session';
import { canPinMessages } from '../list/chatRules';
import { messagePreview } from '../messages/messagePreview';
import { setPin } from './messageActions';
import { pinTicks, previousPinIndex, visiblePins } from './pinnedSeqs';

/** Pinned messages that are not loaded are fetched once per seq for the page. */
const fetched = new Map<string, Promise<TimelineItem | null>>();

function fetchPinned(chatId: string, seq: number): Promise<TimelineItem | null> {
  const key = `${chatId}:${seq}`;
  let pending = fetched.get(key);
  if (!pending) {
    pending = fetchMessage(chatId, seq).then(
      (message) => (message ? toTimelineItem(e2ee().view([message])[0] ?? message) : null),
      () => {
        fetched.delete(key);
        return null;
      },
    );
    fetched.set(key, pending);
  }
  return pending;
}

function usePinnedItem(chatId: string, seq: number | undefined): TimelineItem | null | undefined {
  const loaded = useTimeline(chatId)?.items.find((item) => item.seq === seq);
  const [remote, setRemote] = useState<{ seq: number; item: TimelineItem | null } | null>(null);
  useEffect(() => {
    if (seq === undefined || loaded) return;
    let live = true;
    void fetchPinned(chatId, seq).then((item) => live && setRemote({ seq, item }));
    return () => {
      live = false;
    };
  }, [chatId, seq, loaded]);
  if (loaded) return loaded;
  return remote && remote.seq === seq ? remote.item : undefined;
}

export function PinnedBar({ chat, onJump }: { chat: Chat; onJump: (seq: number) => void }) {
  const t = useTranslate();
  const pins = visiblePins(chat);
  const [shown, setShown] = useState({ count: pins.length, index: pins.length - 1 });
  // A new number of pins starts again from the newest.
  const index = shown.count === pins.length ? shown.index : pins.length - 1;
  if (shown.count !== pins.length) setShown({ count: pins.length, index });
  const seq = pins[index];
  const item = usePinnedItem(chat.id, seq);
  if (pins.length === 0 || seq === undefined) return null;

  const text = item === undefined ? '…' : !item ? t('msg.generic') : item.deleted ? t('msg.deleted') : messagePreview(item);
  const open = () => {
    onJump(seq);
    setShown({ count: pins.length, index: previousPinIndex(index, pins.length) });
  };
  return (
    <div className="pinned-bar">
      <div className="pinned-ticks" aria-hidden="true">
        {pinTicks(pins.length).map((i) => (
          <span key={i} className={i === index ? 'on' : undefined} />
        ))}
      </div>
      <button type="button" className="pinned-body" onClick={open}>
        <span className="pinned-title">{pins.length > 1 ? t('pin.numbered', { n: index + 1 }) : t('pin.title')}</span>
        <span className="pinned-text">{text}</span>
      </button>
      {canPinMessages(chat) && (
        <button
          type="button"
          className="icon-btn"
          aria-label={t('pin.unpin')}
          onClick={() => void setPin(chat.id, seq, false).catch(() => showToast(translate('common.tryAgain')))}
        >
          <Icon name="pin_off" size={20} />
        </button>
      )}
    </div>
  );
}
