// One attachment of a message in whatever state it is in: uploading, plain, encrypted, expired.
import { memo, useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { openInGallery, Spinner } from '../../core/ui';
import type { Attachment, ContentType } from '../../session';
import { AudioAttachment } from './AudioAttachment';
import { EncryptedAttachmentView } from './EncryptedAttachmentView';
import { attachmentKind, galleryItems } from './gallery';
import { mediaAddress } from './mediaAddress';
import { mediaTransfer } from './mediaTransfer';
import { aspectRatio, FileRow } from './FileRow';
import type { MediaTransfer } from './mediaTransfer';
import { PhoneFetchButton, type PhoneFetchState } from './PhoneFetch';
import { onBlockedMiddleClick } from './savePolicy';
import { useChatsHost } from '../chatsHost';
import { UploadRing } from './UploadRing';

export interface AttachmentViewProps {
  attachment: Attachment;
  chatId: string;
  type: ContentType | number;
  /** Upload share 0..1, only while the message uploads. */
  progress?: number;
  caption: string;
}

/** A plain attachment without links gets fresh ones first. */
function RefreshedAttachment(props: AttachmentViewProps) {
  const [fresh, setFresh] = useState<Attachment | null>(null);
  const { attachment } = props;
  useEffect(() => {
    const transfer = mediaTransfer();
    if (!transfer) return;
    let live = true;
    void transfer.refreshLinks(attachment).then((next) => {
      if (live) setFresh(next);
    });
    return () => {
      live = false;
    };
  }, [attachment]);
  if (!fresh) return <Spinner size={16} />;
  return <AttachmentView {...props} attachment={fresh} />;
}

export const AttachmentView = memo(function AttachmentView(props: AttachmentViewProps) {
  const t = useTranslate();
  const blockSave = useChatsHost().useBlockSaveMedia();
  const { attachment, chatId, type, progress, caption } = props;
  const uploading = progress !== undefined;
  const kind = attachmentKind(attachment, type);
  const transfer = mediaTransfer();
  const url = mediaAddress(attachment.url);
  const thumb = mediaAddress(attachment.thumbUrl);

  if (attachment.encrypted && attachment.key.length > 0 && !uploading && transfer) {
    return <EncryptedAttachmentView attachment={attachment} kind={kind} caption={caption} chatId={chatId} transfer={transfer} />;
  }
  if (!attachment.encrypted && !attachment.expired && !url && !thumb && attachment.id && !uploading && transfer) {
    return <RefreshedAttachment {...props} />;
  }
  if (attachment.expired && !attachment.encrypted) {
    if (!transfer) return <div className="file-gone">{t('chat.fileGone')}</div>;
    return <PlainFromPhoneView attachment={attachment} chatId={chatId} transfer={transfer} type={type} caption={caption} />;
  }
  if (attachment.expired) return <div className="file-gone">{t('chat.fileGone')}</div>;
  if (attachment.encrypted && !uploading) return <div className="file-locked">🔒 {t('chat.fileEncrypted')}</div>;

  if (kind === 'image' && (url || thumb)) {
    const open = () => {
      if (uploading) return;
      openInGallery({ src: url ?? thumb, name: attachment.name, caption }, galleryItems(chatId, attachment.id));
    };
    return (
      <div className="media-tile" style={{ aspectRatio: aspectRatio(attachment) }}>
        <img
          src={thumb ?? url}
          alt={attachment.name}
          loading="lazy"
          draggable={!blockSave}
          onMouseDown={blockSave ? onBlockedMiddleClick : undefined}
          onClick={(event) => {
            event.stopPropagation();
            open();
          }}
        />
        {uploading && <UploadRing share={progress} />}
      </div>
    );
  }
  if (kind === 'video' && url) {
    return (
      <div className="media-tile" style={{ aspectRatio: aspectRatio(attachment) }}>
        <video
          src={url}
          poster={thumb}
          controls={!uploading}
          controlsList={blockSave ? 'nodownload' : undefined}
          preload="metadata"
          onClick={(event) => event.stopPropagation()}
        />
        {uploading && <UploadRing share={progress} />}
      </div>
    );
  }
  if ((kind === 'audio' || kind === 'voice') && url) {
    return (
      <div className="voice-line">
        <AudioAttachment attachment={attachment} kind={kind} url={url} blockSave={blockSave} />
        {uploading && <UploadRing share={progress} small />}
      </div>
    );
  }
  return <FileRow attachment={attachment} kind={kind} url={url} progress={progress} blockSave={blockSave} />;
});

/** An expired plain attachment: the phone may upload it again. */
export function PlainFromPhoneView({
  attachment,
  chatId,
  transfer,
  type,
  caption,
}: {
  attachment: Attachment;
  chatId: string;
  transfer: MediaTransfer;
  type: number;
  caption: string;
}) {
  const { phone } = useChatsHost();
  const [state, setState] = useState<PhoneFetchState>('idle');
  const [fresh, setFresh] = useState<Attachment | null>(null);
  if (fresh) return <AttachmentView attachment={fresh} chatId={chatId} type={type} caption={caption} />;
  const load = () => {
    setState('loading');
    transfer.fetchPlainFromPhone(attachment, chatId, phone).then(
      (next) => setFresh(next),
      (error: unknown) => setState(transfer.isNotOnPhone(error) ? 'missing' : 'failed'),
    );
  };
  return <PhoneFetchButton state={state} onLoad={load} />;
}
