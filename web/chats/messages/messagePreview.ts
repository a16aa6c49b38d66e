// The one-line preview of a message (chat rows, quotes, notifications). The common kinds are
// spelled out here; anything else shows its text, or a generic word.
import { translate } from '../../core/i18n';
import { ContentType, type TimelineItem } from '../../session';

const withText = (icon: string, text: string, fallbackKey: string) => `${icon} ${text || translate(fallbackKey)}`;

export function messagePreview(item: Pick<TimelineItem, 'deleted' | 'type' | 'text' | 'attachments'>): string {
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
    default:
      return item.text || translate('msg.generic');
  }
}
