// The row of a file attachment: icon, name and size (or upload progress); a link, a button or,
// under the company's save policy, a control that only says saving is blocked.
import { formatSize } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { Icon, Spinner } from '../../core/ui';
import type { Attachment } from '../../session';
import { BLOCKED_BUTTON_PROPS } from './savePolicy';
import { UploadRing } from './UploadRing';

/** Width / height when both are known. */
export function aspectRatio(attachment: Pick<Attachment, 'width' | 'height'>, fallback?: string): string | undefined {
  return attachment.width > 0 && attachment.height > 0 ? `${attachment.width} / ${attachment.height}` : fallback;
}

export const fileIcon = (kind: string): string =>
  kind === 'video' ? 'video' : kind === 'audio' || kind === 'voice' ? 'headphones' : 'file_text';

export interface FileRowProps {
  attachment: Attachment;
  kind: string;
  /** A download address; the row is then a link. */
  url?: string;
  progress?: number;
  blockSave: boolean;
  /** Instead of a link: the row is a button (an encrypted file is fetched on demand). */
  onOpen?: () => void;
  busy?: boolean;
}

export function FileRow({ attachment, kind, url, progress, blockSave, onOpen, busy = false }: FileRowProps) {
  const t = useTranslate();
  const uploading = progress !== undefined;
  const icon = uploading ? <UploadRing share={progress} small /> : busy ? <Spinner size={20} /> : <Icon name={fileIcon(kind)} size={22} />;
  const body = (
    <>
      <span className="file-icon">{icon}</span>
      <span className="file-text">
        <span className="file-name">{attachment.name || t('msg.file')}</span>
        <small>
          {uploading ? t('media.uploading', { percent: Math.round(progress * 100) }) : formatSize(Number(attachment.size))}
        </small>
      </span>
    </>
  );
  if (blockSave) {
    return (
      <span className="file-row" {...BLOCKED_BUTTON_PROPS}>
        {body}
      </span>
    );
  }
  if (onOpen) {
    return (
      <button
        type="button"
        className="file-row"
        onClick={(event) => {
          event.stopPropagation();
          onOpen();
        }}
      >
        {body}
      </button>
    );
  }
  if (!url || uploading) return <span className="file-row">{body}</span>;
  return (
    <a
      className="file-row"
      href={url}
      download={attachment.name || undefined}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => event.stopPropagation()}
    >
      {body}
    </a>
  );
}
