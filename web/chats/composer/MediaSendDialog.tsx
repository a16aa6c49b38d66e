// The pending files of this chat, sent with one optional caption.
import { useEffect, useMemo, useRef, useState } from 'react';
import { formatSize } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { ContentType, contentTypeForFile, MAX_UPLOAD_BYTES, sendFiles } from '../../session';
import { probeSize } from '../media';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { fileIcon } from '../messages/FileRow';
import { FileChooser } from './AttachMenu';
import { MAX_PENDING_FILES, PendingFilesStore } from './pendingFiles';

export const CAPTION_MAX = 4_000;

const isImage = (file: File) => contentTypeForFile(file.type).type === ContentType.IMAGE;

/** Object URLs of the pictures among the files, released when the list changes or the dialog goes. */
function usePreviews(files: File[]): (string | null)[] {
  const urls = useMemo(() => files.map((file) => (isImage(file) ? URL.createObjectURL(file) : null)), [files]);
  useEffect(
    () => () => {
      for (const url of urls) if (url) URL.revokeObjectURL(url);
    },
    [urls],
  );
  return urls;
}

export function MediaSendDialog({ chatId, replyToSeq, onSent }: { chatId: string; replyToSeq: number; onSent: () => void }) {
  const owner = PendingFilesStore((s) => s.chatId);
  const files = PendingFilesStore((s) => s.files);
  if (owner !== chatId || files.length === 0) return null;
  return <SendDialog chatId={chatId} files={files} replyToSeq={replyToSeq} onSent={onSent} />;
}

function SendDialog({ chatId, files, replyToSeq, onSent }: { chatId: string; files: File[]; replyToSeq: number; onSent: () => void }) {
  const t = useTranslate();
  const [caption, setCaption] = useState('');
  const chooser = useRef<HTMLInputElement>(null);
  const previews = usePreviews(files);
  const allImages = files.every(isImage);
  const tooBig = files.some((file) => file.size > MAX_UPLOAD_BYTES);
  const { add, remove, clear } = PendingFilesStore.getState();

  const send = () => {
    if (tooBig) return;
    void sendFiles(chatId, files, caption, replyToSeq, probeSize);
    clear();
    onSent();
  };

  return (
    <ModalDialog
      title={t(allImages ? 'media.photos' : 'media.files', { count: files.length })}
      className="media-send-dialog"
      onClose={clear}
    >
      <div className={allImages ? 'pending-grid' : 'pending-list'}>
        {files.map((file, index) => {
          const kind = contentTypeForFile(file.type).kind;
          const preview = previews[index];
          return (
            <div key={`${index}:${file.name}`} className="pending-file">
              {preview ? (
                <img src={preview} alt="" />
              ) : (
                <span className="file-icon">
                  <Icon name={fileIcon(kind)} size={22} />
                </span>
              )}
              <span className="file-text">
                <span className="file-name">{file.name}</span>
                <small className={file.size > MAX_UPLOAD_BYTES ? 'too-big' : undefined}>
                  {file.size > MAX_UPLOAD_BYTES ? t('send.tooBig') : formatSize(file.size)}
                </small>
              </span>
              <button type="button" className="icon-btn" aria-label={t('chat.remove')} onClick={() => remove(index)}>
                <Icon name="close" size={18} />
              </button>
            </div>
          );
        })}
      </div>
      {files.length < MAX_PENDING_FILES && (
        <button type="button" className="link-btn" onClick={() => chooser.current?.click()}>
          <Icon name="plus" size={18} />
          {t('media.add')}
        </button>
      )}
      <FileChooser accept="" inputRef={chooser} onPick={(picked) => add(chatId, picked)} />
      <div className="caption-line">
        <input
          className="field"
          placeholder={t('media.caption')}
          aria-label={t('media.caption')}
          maxLength={CAPTION_MAX}
          value={caption}
          autoFocus
          onChange={(event) => setCaption(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
              event.preventDefault();
              send();
            }
          }}
        />
        <button type="button" className="send-btn" aria-label={t('composer.send')} disabled={tooBig} onClick={send}>
          <Icon name="composer_send" size={22} />
        </button>
      </div>
    </ModalDialog>
  );
}
