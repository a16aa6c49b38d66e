// The whole conversation takes dropped files while the user may post there.
import { useRef, useState, type DragEvent, type ReactNode } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { filesFromTransfer, PendingFilesStore } from './pendingFiles';

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes('Files');

export function FileDropZone({ chatId, enabled, children }: { chatId: string; enabled: boolean; children: ReactNode }) {
  const t = useTranslate();
  // Enter and leave fire for every child the pointer crosses; the overlay goes when they balance.
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const active = (event: DragEvent) => enabled && carriesFiles(event);
  return (
    <div
      className="drop-zone"
      onDragEnter={(event) => {
        if (!active(event)) return;
        event.preventDefault();
        depth.current += 1;
        setOver(true);
      }}
      onDragOver={(event) => {
        if (active(event)) event.preventDefault();
      }}
      onDragLeave={(event) => {
        if (!active(event)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setOver(false);
      }}
      onDrop={(event) => {
        if (!active(event)) return;
        event.preventDefault();
        depth.current = 0;
        setOver(false);
        PendingFilesStore.getState().add(chatId, filesFromTransfer(event.dataTransfer));
      }}
    >
      {children}
      {over && (
        <div className="drop-overlay">
          <Icon name="paperclip" size={40} />
          <b>{t('media.drop')}</b>
          <span>{t('media.dropHint')}</span>
        </div>
      )}
    </div>
  );
}
