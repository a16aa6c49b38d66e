import { useCallback, useEffect, useId, useRef } from 'react';
import { useTranslate } from '../i18n';
import { ConfirmStore } from './confirm-store';
import { Icon } from './Icon';
import { Portal } from './Portal';
import { useEscapeKey } from './useEscapeKey';

/** Page-wide confirmation host; rendered once by the root component. */
export function ConfirmDialog() {
  const t = useTranslate();
  const current = ConfirmStore((s) => s.current);
  const answer = ConfirmStore((s) => s.answer);
  const okRef = useRef<HTMLButtonElement>(null);
  const titleId = useId();

  useEffect(() => {
    if (current) okRef.current?.focus();
  }, [current]);
  const decline = useCallback(() => answer(false), [answer]);
  useEscapeKey(decline, !!current);

  if (!current) return null;
  return (
    <Portal>
      <div
        className="confirm-backdrop"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) answer(false);
        }}
      >
        <div className={'confirm-card' + (current.danger ? ' danger' : '')} role="dialog" aria-modal="true" aria-labelledby={titleId}>
          {current.icon && (
            <span className="confirm-icon">
              <Icon name={current.icon} size={26} />
            </span>
          )}
          <h3 id={titleId}>{current.title}</h3>
          {current.text && <p>{current.text}</p>}
          <div className="confirm-buttons">
            <button type="button" className="confirm-cancel" onClick={() => answer(false)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="confirm-ok" ref={okRef} onClick={() => answer(true)}>
              {current.ok}
            </button>
          </div>
        </div>
      </div>
    </Portal>
  );
}
