import { memo, useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import type { TimelineItem } from '../../session';
import { readStickerEmoji } from './contentFields';
import { firstEmojiCluster } from './firstEmojiCluster';
import { mediaAddress } from './mediaAddress';
import { mediaTransfer } from './mediaTransfer';

/** The sticker's picture: its own link, fresh links, or the decrypted file. */
function useStickerPicture(item: Pick<TimelineItem, 'attachments'>): string | undefined {
  const attachment = item.attachments[0];
  const direct = attachment && !attachment.encrypted ? mediaAddress(attachment.url) : undefined;
  const [loaded, setLoaded] = useState<string | undefined>(undefined);
  useEffect(() => {
    const transfer = mediaTransfer();
    if (!attachment || direct || !transfer) return;
    let live = true;
    const load = attachment.encrypted
      ? attachment.key.length > 0
        ? transfer.loadAttachment(attachment, false)
        : Promise.reject(new Error('no key'))
      : attachment.id
        ? transfer.refreshLinks(attachment).then((fresh) => mediaAddress(fresh.url) ?? Promise.reject(new Error('no link')))
        : Promise.reject(new Error('no link'));
    load.then(
      (url) => live && setLoaded(url),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [attachment, direct]);
  return direct ?? loaded;
}

export const StickerView = memo(function StickerView({ item }: { item: Pick<TimelineItem, 'content' | 'attachments'> }) {
  const t = useTranslate();
  const emoji = firstEmojiCluster(readStickerEmoji(item.content));
  const picture = useStickerPicture(item);
  return (
    <div className="sticker" title={emoji}>
      {picture ? (
        <img src={picture} alt={`${t('msg.sticker')} ${emoji}`.trim()} draggable={false} />
      ) : (
        <span className="sticker-emoji">{emoji}</span>
      )}
    </div>
  );
});
