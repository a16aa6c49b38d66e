// One message in the feed: the bubble with its name, forward mark, reply quote, content and
// reactions, and the meta line under it (time, edit mark, ticks, or the failed state).
import { memo, type MouseEvent } from 'react';
import { formatTime } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { ContentType, useUnsaved, type TimelineItem } from '../../session';
import { DeliveryTicks, type DeliveryState } from '../../core/ui/DeliveryTicks';
import { MessageBody } from '../messages/MessageBody';
import { messagePreview } from '../messages/messagePreview';
import { ReactionsBar } from '../messages/ReactionsBar';

/** What a tile can ask of the conversation; one stable object for all tiles. */
export interface TileActions {
  menu(item: TimelineItem, x: number, y: number): void;
  reply(item: TimelineItem): void;
  jump(seq: number): void;
  vote(item: TimelineItem, options: number[]): void;
  react(item: TimelineItem, emoji: string): void;
  call(video: boolean): void;
  retry(item: TimelineItem): void;
  remove(item: TimelineItem): void;
  cancel(item: TimelineItem): void;
}

export interface MessageTileProps {
  item: TimelineItem;
  meId: string;
  joinedAbove: boolean;
  joinedBelow: boolean;
  showName: boolean;
  /** The answered message: undefined without a reply, null when it is not loaded. */
  replied: TimelineItem | null | undefined;
  chatName: string;
  /** Ticks of an own message whose meta line shows. */
  delivery?: DeliveryState;
  /** Laid out only near the visible part of the feed. */
  deferred: boolean;
  actions: TileActions;
}

function Quote({ item, replied, meId, chatName, onJump }: { item: TimelineItem; replied: TimelineItem | null; meId: string; chatName: string; onJump: (seq: number) => void }) {
  const t = useTranslate();
  const author = !replied ? t('chat.reply') : replied.senderId === meId ? t('chats.you') : replied.senderName || chatName;
  return (
    <button
      type="button"
      className="quote"
      onClick={(event) => {
        event.stopPropagation();
        onJump(item.replyToSeq);
      }}
    >
      <span className="quote-author">{author}</span>
      <span className="quote-text">{replied ? messagePreview(replied, meId) : t('msg.generic')}</span>
    </button>
  );
}

/** An unsent item that the browser would not store: a reload or a closed page would lose it. */
function NotSaved({ item }: { item: TimelineItem }) {
  const t = useTranslate();
  const unsaved = useUnsaved(item.key);
  return unsaved ? <span className="meta-unsaved">{t('send.notSaved')}</span> : null;
}

function MetaLine({ item, delivery, actions }: { item: TimelineItem; delivery?: DeliveryState; actions: TileActions }) {
  const t = useTranslate();
  if (item.status === 'failed') {
    return (
      <div className="meta failed">
        <NotSaved item={item} />
        {/* The send path records the reason as a translation key. */}
        <span className="meta-error">{item.error ? t(item.error) : ''}</span>
        <button type="button" className="link-inline" onClick={() => actions.retry(item)}>
          {t('common.retry')}
        </button>
        <button type="button" className="link-inline danger" onClick={() => actions.remove(item)}>
          {t('chat.remove')}
        </button>
      </div>
    );
  }
  return (
    <div className="meta">
      {item.status !== undefined && <NotSaved item={item} />}
      {item.status === 'sending' && item.heldForMembers && <span className="meta-held">{t('send.membersWait')}</span>}
      {item.status === 'sending' && item.progress !== undefined && (
        <button type="button" className="link-inline" onClick={() => actions.cancel(item)}>
          {t('common.cancel')}
        </button>
      )}
      {item.editedAt > 0 && !item.deleted && <span className="meta-edited">{t('chat.edited')}</span>}
      <span className="meta-time">{formatTime(item.createdAt)}</span>
      {delivery && <DeliveryTicks state={delivery} />}
    </div>
  );
}

export const MessageTile = memo(function MessageTile({
  item,
  meId,
  joinedAbove,
  joinedBelow,
  showName,
  replied,
  chatName,
  delivery,
  deferred,
  actions,
}: MessageTileProps) {
  const t = useTranslate();
  const out = item.senderId === meId;
  const sent = item.seq !== 0 && !item.deleted;
  const onContextMenu = (event: MouseEvent) => {
    if (!sent) return;
    event.preventDefault();
    actions.menu(item, event.clientX, event.clientY);
  };
  const classes = [
    'tile',
    out ? 'out' : 'in',
    joinedAbove ? 'joined-above' : 'run-start',
    joinedBelow ? 'joined-below' : 'tail',
    item.type === ContentType.STICKER && !item.deleted ? 'sticker-tile' : '',
    deferred ? 'deferred' : '',
  ];
  return (
    <div
      className={classes.filter(Boolean).join(' ')}
      data-seq={item.seq || undefined}
      data-key={item.key}
      onContextMenu={onContextMenu}
      onDoubleClick={sent ? () => actions.reply(item) : undefined}
    >
      <div className="bubble">
        {showName && <div className="sender-name">{item.senderName || t('chats.member')}</div>}
        {item.forwarded && !item.deleted && <div className="forwarded-mark">↪ {t('chat.forwarded')}</div>}
        {item.replyToSeq > 0 && !item.deleted && replied !== undefined && (
          <Quote item={item} replied={replied} meId={meId} chatName={chatName} onJump={actions.jump} />
        )}
        <MessageBody
          item={item}
          meId={meId}
          onVote={sent ? (options) => actions.vote(item, options) : undefined}
          onCall={item.type === ContentType.CALL ? actions.call : undefined}
        />
        <ReactionsBar
          reactions={item.reactions}
          meId={meId}
          onToggle={item.seq !== 0 ? (emoji) => actions.react(item, emoji) : undefined}
        />
      </div>
      {(!joinedBelow || item.status) && <MetaLine item={item} delivery={delivery} actions={actions} />}
    </div>
  );
});
