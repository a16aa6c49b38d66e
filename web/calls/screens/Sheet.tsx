// A centred card on a dim backdrop, a modal dialog named by its heading; Escape closes only it.
import { useId, type ReactNode } from 'react';
import { useEscapeKey } from '../../core/ui';

export function Sheet({ title, onClose, className = '', children }: { title: string; onClose: () => void; className?: string; children: ReactNode }) {
  const titleId = useId();
  useEscapeKey(onClose);
  return (
    <div className="call-sheet-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className={`call-sheet ${className}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h3 id={titleId}>{title}</h3>
        {children}
      </div>
    </div>
  );
}
