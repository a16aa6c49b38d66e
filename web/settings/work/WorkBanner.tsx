import { useTranslate } from '../../core/i18n';
import { ACTIVE_ACCOUNT } from '../../session';
import { CompanyBadge } from './CompanyBadge';
import { useCompanyName } from './workInfo';

/** The reminder at the top of a work account's side column that the employer can read along. */
export function WorkBanner() {
  const t = useTranslate();
  const name = useCompanyName();
  const work = ACTIVE_ACCOUNT.work;
  if (!work) return null;
  return (
    <div className="work-banner" role="note">
      <CompanyBadge logoUrl={work.logoUrl} size={24} />
      {/* At narrow widths the company name is cut; the disclosure always stays whole. */}
      <b className="work-banner-name">{name}</b>{' '}
      <span className="work-banner-note">· {t('work.banner')}</span>
    </div>
  );
}
