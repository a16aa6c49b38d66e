// The shared media of a chat as the information panel lists them: pictures and videos, files,
// voice notes and links, newest first, from the messages loaded on this device. Of encrypted
// attachments only files are listed (they are decrypted when saved); pictures, videos and voice
// notes need their own views.
import { isVoiceAttachment, type Attachment, type TimelineItem } from '../../session';
import { attachmentKind } from '../messages/gallery';
import { splitLinks } from '../messages/links';

export interface SharedAttachment {
  item: TimelineItem;
  attachment: Attachment;
}

export interface SharedMedia {
  media: SharedAttachment[];
  files: SharedAttachment[];
  voice: SharedAttachment[];
  links: Array<{ item: TimelineItem; url: string }>;
}

export function collectSharedMedia(items: readonly TimelineItem[]): SharedMedia {
  const shared: SharedMedia = { media: [], files: [], voice: [], links: [] };
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.seq === 0 || item.deleted) continue;
    for (const attachment of item.attachments) {
      if (attachment.expired) continue;
      const kind = attachmentKind(attachment, item.type);
      if (attachment.encrypted) {
        if (attachment.key.length > 0 && kind !== 'image' && kind !== 'video' && !isVoiceAttachment({ kind, name: attachment.name })) {
          shared.files.push({ item, attachment });
        }
        continue;
      }
      if (kind === 'image' || kind === 'video') shared.media.push({ item, attachment });
      else if ((kind === 'audio' || kind === 'voice') && isVoiceAttachment({ kind, name: attachment.name })) shared.voice.push({ item, attachment });
      else shared.files.push({ item, attachment });
    }
    if (item.text) {
      for (const piece of splitLinks(item.text)) {
        if (piece.kind !== 'text') shared.links.push({ item, url: piece.text });
      }
    }
  }
  return shared;
}
