import { useEffect, useRef } from 'react';
import { useTranslate } from '../../core/i18n';
import { Spinner } from '../../core/ui';
import { serverHost, type CompanyEntry } from './company';
import { CompanyBadge } from './CompanyBadge';

interface Props {
  entry: CompanyEntry;
  /** The text of the running step, or null while nothing runs. */
  busyText: string | null;
  onAccept: () => void;
  onDecline: () => void;
  titleId: string;
}

/** What connecting the work account means, before anything is sent to the company. */
export function WorkConsent({ entry, busyText, onAccept, onDecline, titleId }: Props) {
  const t = useTranslate();
  const accept = useRef<HTMLButtonElement>(null);
  useEffect(() => accept.current?.focus(), []);
  return (
    <>
      <h3 id={titleId}>{t('work.consentTitle', { company: entry.name })}</h3>
      <div className="card work-company">
        <CompanyBadge logoUrl={entry.logoUrl} size={44} />
        <span className="txt">
          {entry.name}
          <small>{serverHost(entry.serverUrl)}</small>
        </span>
      </div>
      <p className="hint">{t('work.consentBody', { company: entry.name })}</p>
      <button type="button" className="btn-primary" ref={accept} disabled={busyText !== null} onClick={onAccept}>
        {busyText !== null ? (
          <>
            <Spinner size={18} />
            {busyText}
          </>
        ) : (
          t('work.consentAccept')
        )}
      </button>
      <button type="button" className="link-btn" disabled={busyText !== null} onClick={onDecline}>
        {t('work.consentDecline')}
      </button>
    </>
  );
}
