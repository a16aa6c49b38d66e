// An attachment of an encrypted message: downloaded and decrypted on this page, its preview
// first, the full file when the user wants it (or the download preferences say so), and through
// the phone when the server no longer has it.
import { useEffect, useState } from 'react';
import { formatSize } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { Icon, openInGallery, saveFile, Spinner } from '../../core/ui';
import type { Attachment } from '../../session';
import { AudioAttachment } from './AudioAttachment';
import { aspectRatio, FileRow } from './FileRow';
import { galleryItems } from './gallery';
import type { MediaTransfer } from './mediaTransfer';
import { PhoneFetchButton, type PhoneFetchState } from './PhoneFetch';
import { onBlockedMiddleClick } from './savePolicy';
import { useChatsHost } from '../chatsHost';

export interface EncryptedAttachmentViewProps {
  attachment: Attachment;
  kind: string;
  caption: string;
  chatId: string;
  transfer: MediaTransfer;
}

type Load = { url: string; error: null } | { url: null; error: 'expired' | 'failed' } | null;

/** One decryption (thumbnail or full file) while `run` holds; null until it settles. */
function useDecrypted(transfer: MediaTransfer, attachment: Attachment, thumb: boolean, run: boolean): Load {
  const [load, setLoad] = useState<Load>(null);
  useEffect(() => {
    if (!run) return;
    let live = true;
    let release: (() => void) | undefined;
    transfer.loadAttachment(attachment, thumb).then(
      (url) => {
        if (!live) return;
        release = transfer.hold?.(url);
        setLoad({ url, error: null });
      },
      (error: unknown) => live && setLoad({ url: null, error: transfer.isExpired(error) ? 'expired' : 'failed' }),
    );
    return () => {
      live = false;
      release?.();
    };
  }, [transfer, attachment, thumb, run]);
  return run ? load : null;
}

export function EncryptedAttachmentView({ attachment, kind, caption, chatId, transfer }: EncryptedAttachmentViewProps) {
  const t = useTranslate();
  const host = useChatsHost();
  const blockSave = host.useBlockSaveMedia();
  const hasThumb = attachment.thumbKey.length > 0;
  const [asked, setAsked] = useState(false);
  const wanted = asked || host.shouldAutoDownload(kind, Number(attachment.size));
  const [phone, setPhone] = useState<PhoneFetchState>('idle');
  const [phoneUrl, setPhoneUrl] = useState<string | null>(null);
  const [clickedGone, setClickedGone] = useState(false);
  const [busy, setBusy] = useState(false);
  /** A click's download failed for a reason other than expiry (tampered or truncated bytes, say). */
  const [clickFailed, setClickFailed] = useState(false);

  const audio = kind === 'audio' || kind === 'voice';
  const runsPreview = kind === 'image' || (kind === 'video' && hasThumb);
  const runsFull = audio || (kind === 'video' && wanted) || (kind === 'image' && !hasThumb && wanted);
  const preview = useDecrypted(transfer, attachment, hasThumb, runsPreview);
  const full = useDecrypted(transfer, attachment, false, runsFull);

  // A wanted file goes into the cache in the background; failures are of no interest here.
  useEffect(() => {
    if (kind === 'file' && wanted) transfer.loadAttachment(attachment, false).catch(() => undefined);
  }, [kind, wanted, transfer, attachment]);

  useEffect(() => (phoneUrl ? transfer.hold?.(phoneUrl) : undefined), [transfer, phoneUrl]);

  const url = full?.url ?? phoneUrl;
  const gone = (full?.error === 'expired' || clickedGone) && !phoneUrl;
  const phoneLoading = phone === 'loading';
  const failed = (result: Load, runs: boolean) => !runs || result?.error === 'failed';
  const decryptFailed = clickFailed || ((runsPreview || runsFull) && failed(preview, runsPreview) && failed(full, runsFull));

  const loadFromPhone = async (): Promise<string | null> => {
    setPhone('loading');
    try {
      const fetched = await transfer.fetchFromPhone(attachment, chatId, host.phone);
      setPhoneUrl(fetched);
      setPhone('idle');
      return fetched;
    } catch (error) {
      setPhone(transfer.isNotOnPhone(error) ? 'missing' : 'failed');
      return null;
    }
  };

  /** The full file's address on a click: known, loaded now, or fetched through the phone. */
  const getUrl = async (): Promise<string | null> => {
    if (url) return url;
    try {
      const loaded = await transfer.loadAttachment(attachment, false);
      setClickFailed(false);
      return loaded;
    } catch (error) {
      if (!transfer.isExpired(error)) {
        setClickFailed(true);
        return null;
      }
      setClickedGone(true);
      return host.phone.hasLink() ? loadFromPhone() : null;
    }
  };

  /**
   * The full file's address as the page holds it at this moment, for the media viewer: asked
   * again each time the viewer shows it, since an address it no longer shows may be let go.
   */
  const currentAddress = (): Promise<string> =>
    transfer.loadAttachment(attachment, false).catch((error: unknown) => {
      if (transfer.isExpired(error) && host.phone.hasLink()) return transfer.fetchFromPhone(attachment, chatId, host.phone);
      throw error;
    });

  const phoneButton = gone && <PhoneFetchButton state={phone} onLoad={() => void loadFromPhone()} />;
  const failure = decryptFailed && <div className="file-failed">⚠️ {t('chat.fileDecryptFailed')}</div>;
  const phoneSpinner = phoneLoading && (
    <span className="media-over">
      <Spinner />
    </span>
  );

  if (kind === 'image') {
    const src = preview?.url ?? url;
    const open = () => {
      if (phoneLoading) return;
      void getUrl().then((full) => {
        if (full) openInGallery({ load: currentAddress, name: attachment.name, caption }, galleryItems(chatId, attachment.id));
      });
    };
    return (
      <>
        <div className="media-tile" style={{ aspectRatio: aspectRatio(attachment, '4 / 3') }}>
          {src ? (
            <img
              src={src}
              alt={attachment.name}
              draggable={!blockSave}
              onMouseDown={blockSave ? onBlockedMiddleClick : undefined}
              onClick={(event) => {
                event.stopPropagation();
                open();
              }}
            />
          ) : (
            <button
              type="button"
              className="media-placeholder"
              onClick={(event) => {
                event.stopPropagation();
                open();
              }}
            >
              {gone || !wanted ? <Icon name="image" size={32} /> : <Spinner />}
            </button>
          )}
          {phoneSpinner}
        </div>
        {failure}
        {phoneButton}
      </>
    );
  }

  if (kind === 'video') {
    let body;
    if (url) {
      body = (
        <video
          src={url}
          poster={preview?.url ?? undefined}
          controls
          controlsList={blockSave ? 'nodownload' : undefined}
          preload="metadata"
          onClick={(event) => event.stopPropagation()}
        />
      );
    } else if (!wanted && !gone) {
      body = (
        <button
          type="button"
          className="media-placeholder"
          aria-label={t('media.download')}
          onClick={(event) => {
            event.stopPropagation();
            setAsked(true);
          }}
        >
          {preview?.url && <img src={preview.url} alt="" />}
          <span className="media-play">
            <Icon name="play" size={26} />
          </span>
          <span className="media-size">{formatSize(Number(attachment.size))}</span>
        </button>
      );
    } else if (gone && preview?.url) {
      body = <img src={preview.url} alt={attachment.name} />;
    } else {
      body = <span className="media-placeholder">{gone ? <Icon name="video" size={32} /> : <Spinner />}</span>;
    }
    return (
      <>
        <div className="media-tile" style={{ aspectRatio: aspectRatio(attachment, '16 / 9') }}>
          {body}
          {phoneSpinner}
        </div>
        {failure}
        {phoneButton}
      </>
    );
  }

  if (audio) {
    let body;
    if (url) {
      body = <AudioAttachment attachment={attachment} kind={kind} url={url} blockSave={blockSave} />;
    } else if (gone) {
      body = phoneButton;
    } else if (!decryptFailed) {
      body = <Spinner size={18} />;
    }
    return (
      <>
        {body}
        {failure}
      </>
    );
  }

  const save = () => {
    if (busy || phoneLoading) return;
    setBusy(true);
    void getUrl()
      .then((found) => {
        if (found) void saveFile(found, attachment.name || 'file');
      })
      .finally(() => setBusy(false));
  };
  return (
    <>
      <FileRow attachment={attachment} kind={kind} blockSave={blockSave} onOpen={save} busy={busy} />
      {failure}
      {gone && !phoneLoading && phoneButton}
    </>
  );
}
