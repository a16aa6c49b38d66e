// The pictures of a chat as the media viewer pages through them, oldest first.
import type { MediaItem } from '../../core/ui';
import { ContentType, TimelineStore, type Attachment, type TimelineItem } from '../../session';
import { mediaAddress } from './mediaAddress';
import { mediaTransfer } from './mediaTransfer';

export function attachmentKind(attachment: Pick<Attachment, 'kind'>, type: ContentType): string {
  if (attachment.kind) return attachment.kind;
  if (type === ContentType.IMAGE) return 'image';
  if (type === ContentType.VIDEO) return 'video';
  if (type === ContentType.AUDIO) return 'audio';
  return 'file';
}

function galleryEntry(item: TimelineItem, attachment: Attachment): MediaItem | null {
  const base = { name: attachment.name, caption: item.text };
  if (attachment.encrypted) {
    const transfer = mediaTransfer();
    if (attachment.key.length === 0 || !transfer) return null;
    return { ...base, load: () => transfer.loadAttachment(attachment) };
  }
  const src = mediaAddress(attachment.url) ?? mediaAddress(attachment.thumbUrl);
  return src ? { ...base, src } : null;
}

export function galleryItems(chatId: string, attachmentId: string): { items: MediaItem[]; index: number } {
  const items: MediaItem[] = [];
  let index = -1;
  for (const item of TimelineStore.getTimeline(chatId)?.items ?? []) {
    if (item.seq === 0 || item.deleted) continue;
    for (const attachment of item.attachments) {
      if (attachmentKind(attachment, item.type) !== 'image' || attachment.expired) continue;
      const entry = galleryEntry(item, attachment);
      if (!entry) continue;
      if (attachment.id === attachmentId) index = items.length;
      items.push(entry);
    }
  }
  return { items, index };
}
