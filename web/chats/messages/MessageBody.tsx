// The content of a message bubble, by the message's type.
import { memo } from 'react';
import { callSubtitle, callTitle, isMissedCall, parseCallMessage } from './callMessage';
import { formatPhone } from '../../core/format';
import { currentIntlTag, useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { ContentType, EXTERNAL_LINKS, type TimelineItem } from '../../session';
import { AttachmentView } from './AttachmentView';
import { readContact, readLocation, readPayment } from './contentFields';
import { LinkifiedText } from './LinkifiedText';
import { mlsLine } from './messagePreview';
import { PollView } from './PollView';
import { StickerView } from './StickerView';
import './messages.css';

export function mapLink(latitude: number, longitude: number, page: string = EXTERNAL_LINKS.map): string {
  const url = new URL(page);
  url.searchParams.set('mlat', String(latitude));
  url.searchParams.set('mlon', String(longitude));
  url.hash = `map=16/${latitude}/${longitude}`;
  return url.toString();
}

/** The amount of a payment in major units, or nothing for 0 or a missing amount. */
export function paymentAmount(minorUnits: number, locale: string = currentIntlTag()): string {
  if (!minorUnits) return '';
  return new Intl.NumberFormat(locale).format(minorUnits / 100);
}

export interface MessageBodyProps {
  item: TimelineItem;
  meId: string;
  onVote?: (options: number[]) => void;
  onCall?: (video: boolean) => void;
}

function LocationBody({ content }: { content: Uint8Array }) {
  const t = useTranslate();
  const place = readLocation(content);
  return (
    <div className="msg-location">
      <div>📍 {place.title || t('msg.location')}</div>
      {place.address && <small>{place.address}</small>}
      {place.latitude !== undefined && (
        <a
          href={mapLink(place.latitude, place.longitude ?? 0)}
          target="_blank"
          rel="noopener noreferrer"
          onClick={(event) => event.stopPropagation()}
        >
          {t('chat.openMap')}
        </a>
      )}
    </div>
  );
}

function ContactBody({ content }: { content: Uint8Array }) {
  const t = useTranslate();
  const contact = readContact(content);
  return (
    <div className="msg-contact">
      <div>
        👤 <b>{contact.name || t('msg.contact')}</b>
      </div>
      {contact.phone && <div>{formatPhone(contact.phone)}</div>}
    </div>
  );
}

function PaymentBody({ item }: { item: TimelineItem }) {
  const t = useTranslate();
  const payment = readPayment(item.content);
  const label = t(item.type === ContentType.TRANSFER ? 'msg.transfer' : 'msg.moneyRequest');
  const amount = paymentAmount(payment.amount);
  return (
    <div className="msg-payment">
      <div>{['💸', label, amount, payment.currency || t('msg.currency')].filter(Boolean).join(' ')}</div>
      {payment.comment && <div>{payment.comment}</div>}
    </div>
  );
}

function CallBody({ item, meId, onCall }: { item: TimelineItem; meId: string; onCall?: (video: boolean) => void }) {
  const t = useTranslate();
  const call = parseCallMessage(item, meId || undefined);
  if (!call) return <div className="msg-call-plain">📞 {t('msg.call')}</div>;
  return (
    <button
      type="button"
      className={`msg-call${isMissedCall(call) ? ' missed' : ''}`}
      disabled={!onCall}
      onClick={(event) => {
        event.stopPropagation();
        onCall?.(call.video);
      }}
    >
      <Icon name={call.video ? 'video' : 'chat_phone'} size={22} />
      <span className="msg-call-text">
        <span className="msg-call-title">{t(callTitle(call))}</span>
        <small>
          <Icon name={call.outgoing ? 'arrow_up_right' : 'arrow_down_left'} size={14} />
          {callSubtitle(call, t)}
        </small>
      </span>
    </button>
  );
}

export const MessageBody = memo(function MessageBody({ item, meId, onVote, onCall }: MessageBodyProps) {
  const t = useTranslate();
  if (item.deleted) return <i className="msg-deleted">{t('msg.deleted')}</i>;
  switch (item.type) {
    case ContentType.TEXT:
      return <LinkifiedText text={item.text} />;
    case ContentType.IMAGE:
    case ContentType.VIDEO:
    case ContentType.FILE:
    case ContentType.AUDIO:
      return (
        <>
          {item.attachments.map((attachment) => (
            <AttachmentView
              key={attachment.id}
              attachment={attachment}
              chatId={item.chatId}
              type={item.type}
              progress={item.progress}
              caption={item.text}
            />
          ))}
          {item.text && <LinkifiedText text={item.text} />}
        </>
      );
    case ContentType.LOCATION:
      return <LocationBody content={item.content} />;
    case ContentType.CONTACT:
      return <ContactBody content={item.content} />;
    case ContentType.POLL:
      return <PollView item={item} meId={meId} onVote={onVote} />;
    case ContentType.CALL:
      return <CallBody item={item} meId={meId} onCall={onCall} />;
    case ContentType.STICKER:
      return <StickerView item={item} />;
    case ContentType.MLS:
      return <div className="msg-locked">{mlsLine(item.content, 'msg.early')}</div>;
    case ContentType.TRANSFER:
    case ContentType.MONEY_REQUEST:
      return <PaymentBody item={item} />;
    default:
      return <div className="msg-unsupported">{t('chat.unsupported')}</div>;
  }
});
