// The row of a file attachment: icon, name and size (or upload progress); a button that saves the
// file or, under the company's save policy, a control that only says saving is blocked.
import { useState } from 'react';
import { formatSize } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { Icon, saveFile, Spinner } from '../../core/ui';
import type { Attachment } from '../../session';
import { shownFileName } from './fileName';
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
  /** A download address; a click saves the file from it. */
  url?: string;
  progress?: number;
  blockSave: boolean;
  /** Instead of an address: what a click does (an encrypted file is fetched on demand). */
  onOpen?: () => void;
  busy?: boolean;
}

export function FileRow({ attachment, kind, url, progress, blockSave, onOpen, busy = false }: FileRowProps) {
  const t = useTranslate();
  const [saving, setSaving] = useState(false);
  const uploading = progress !== undefined;
  const save =
    url && !uploading
      ? () => {
          if (saving) return;
          setSaving(true);
          void saveFile(url, attachment.name || 'file').finally(() => setSaving(false));
        }
      : undefined;
  const open = onOpen ?? save;
  const icon = uploading ? <UploadRing share={progress} small /> : busy || saving ? <Spinner size={20} /> : <Icon name={fileIcon(kind)} size={22} />;
  const body = (
    <>
      <span className="file-icon">{icon}</span>
      <span className="file-text">
        <bdi className="file-name">{shownFileName(attachment.name) || t('msg.file')}</bdi>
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
  if (!open) return <span className="file-row">{body}</span>;
  return (
    <button
      type="button"
      className="file-row"
      onClick={(event) => {
        event.stopPropagation();
        open();
      }}
    >
      {body}
    </button>
  );
}
