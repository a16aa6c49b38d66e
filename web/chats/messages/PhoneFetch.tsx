// Files the server no longer keeps, offered from the user's phone.
import { useTranslate } from '../../core/i18n';
import { Icon, Spinner } from '../../core/ui';
import { useChatsHost } from '../chatsHost';

export type PhoneFetchState = 'idle' | 'loading' | 'missing' | 'failed';

export function PhoneFetchButton({ state, onLoad }: { state: PhoneFetchState; onLoad: () => void }) {
  const t = useTranslate();
  const { phone } = useChatsHost();
  if (!phone.hasLink()) return <div className="file-gone">{t('chat.fileGone')}</div>;
  const load = (event: React.MouseEvent) => {
    event.stopPropagation();
    onLoad();
  };
  switch (state) {
    case 'loading':
      return (
        <div className="phone-fetch">
          <Spinner size={16} /> {t('chat.filePhoneLoading')}
        </div>
      );
    case 'missing':
      return <div className="phone-fetch">{t('chat.filePhoneMissing')}</div>;
    case 'failed':
      return (
        <div className="phone-fetch">
          {t('chat.filePhoneFailed')}
          <button type="button" className="link-inline" onClick={load}>
            {t('common.retry')}
          </button>
        </div>
      );
    default:
      return (
        <div className="phone-fetch">
          {t('chat.filePhone')}
          <button type="button" className="phone-fetch-load" onClick={load}>
            <Icon name="smartphone" size={16} /> {t('chat.filePhoneLoad')}
          </button>
        </div>
      );
  }
}
