import { useTranslate } from '../core/i18n';
import { mappedErrorText, type MappedError } from './authErrors';

/** The error line (always there, so the layout keeps its height) and the request-id line. */
export function ErrorLines({ error, waitSec, hideRequestId = false }: {
  error: MappedError | null;
  waitSec?: number;
  hideRequestId?: boolean;
}) {
  const t = useTranslate();
  return (
    <>
      <div className="auth-error" role="alert">
        {error ? mappedErrorText(t, error, waitSec ?? error.waitSec) : ''}
      </div>
      {error?.requestId && !hideRequestId && (
        <div className="auth-request-id">{t('common.errorId', { id: error.requestId })}</div>
      )}
    </>
  );
}
