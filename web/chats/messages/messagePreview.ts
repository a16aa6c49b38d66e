// The one-line preview of a message: chat list rows, reply quotes, the pinned bar, the forward
// dialog and desktop notifications.
import { callPreview, parseCallMessage } from './callMessage';
import { translate } from '../../core/i18n';
import { ContentType, mlsRowStatus, myUserId, type TimelineItem } from '../../session';
import { readContact, readPoll, readStickerEmoji } from './contentFields';
import { firstEmojiCluster } from './firstEmojiCluster';
import { systemText } from './systemText';

export type PreviewItem = Pick<TimelineItem, 'type' | 'text' | 'content' | 'deleted' | 'attachments' | 'senderName' | 'senderId'>;

const withText = (icon: string, text: string, fallbackKey: string) => `${icon} ${text || translate(fallbackKey)}`;

/**
 * The lock line of an MLS row by its placeholder. A row from before this browser was linked reads
 * `earlyKey`: a short "encrypted" in previews, where the message is in the bubble.
 */
export function mlsLine(content: Uint8Array, earlyKey = 'msg.encrypted'): string {
  switch (mlsRowStatus(content)) {
    case 'failed':
      return `⚠️ ${translate('msg.undecryptable')}`;
    case 'refused':
      return `⚠️ ${translate('msg.refused')}`;
    case 'early':
      return `🔒 ${translate(earlyKey)}`;
    default:
      return `🔒 ${translate('msg.pending')}`;
  }
}

function callLine(item: PreviewItem, meId: string): string {
  const call = parseCallMessage(item, meId || undefined);
  return call ? callPreview(call) : `📞 ${translate('msg.call')}`;
}

/** `meId` matters only for CALL messages (whose texts depend on who called). */
export function messagePreview(item: PreviewItem, meId: string = myUserId() ?? ''): string {
  if (item.deleted) return translate('msg.deleted');
  switch (item.type) {
    case ContentType.TEXT:
      return item.text;
    case ContentType.IMAGE:
      return withText('📷', item.text, 'msg.photo');
    case ContentType.VIDEO:
      return withText('🎬', item.text, 'msg.video');
    case ContentType.FILE:
      return withText('📄', item.attachments[0]?.name ?? '', 'msg.file');
    case ContentType.AUDIO:
      return `🎤 ${translate('msg.voice')}`;
    case ContentType.LOCATION:
      return `📍 ${translate('msg.location')}`;
    case ContentType.CONTACT:
      return withText('👤', readContact(item.content).name, 'msg.contact');
    case ContentType.POLL:
      return withText('📊', readPoll(item.content).question, 'msg.poll');
    case ContentType.CALL:
      return callLine(item, meId);
    case ContentType.SYSTEM:
      return systemText(item);
    case ContentType.MLS:
      return mlsLine(item.content);
    case ContentType.STICKER: {
      const emoji = firstEmojiCluster(readStickerEmoji(item.content));
      return emoji ? `${emoji} ${translate('msg.sticker')}` : translate('msg.sticker');
    }
    case ContentType.TRANSFER:
      return `💸 ${translate('msg.transfer')}`;
    case ContentType.MONEY_REQUEST:
      return `💸 ${translate('msg.moneyRequest')}`;
    default:
      return translate('msg.generic');
  }
}
