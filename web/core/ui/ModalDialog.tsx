// A dialog over the page: Escape or a press on the backdrop closes it.
import type { ReactNode } from 'react';
import { useTranslate } from '../i18n';
import { Icon } from './Icon';
import { Portal } from './Portal';
import { useEscapeKey } from './useEscapeKey';

export interface ModalDialogProps {
  title: string;
  className?: string;
  onClose: () => void;
  children: ReactNode;
}

export function ModalDialog({ title, className, onClose, children }: ModalDialogProps) {
  const t = useTranslate();
  useEscapeKey(onClose, true, 'dialog');
  return (
    <Portal>
      <div
        className="dialog-backdrop"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
      >
        <div className={`dialog${className ? ` ${className}` : ''}`} role="dialog" aria-modal="true" aria-label={title}>
          <div className="dialog-head">
            <h3>{title}</h3>
            <button type="button" className="icon-btn" aria-label={t('common.cancel')} onClick={onClose}>
              <Icon name="close" size={20} />
            </button>
          </div>
          {children}
        </div>
      </div>
    </Portal>
  );
}
