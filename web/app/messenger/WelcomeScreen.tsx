// The main pane while no chat is open.
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { BRAND_IMAGES, useMeStore } from '../../session';
import { displayName } from '../../chats/users/displayName';

export function WelcomeScreen() {
  const t = useTranslate();
  const me = useMeStore((state) => state.me);
  return (
    <div className="welcome">
      <img src={BRAND_IMAGES.badge} alt="" width={88} height={88} />
      <h2>{t('app.title')}</h2>
      <p>
        {me ? t('welcome.hello', { name: displayName(me) }) : t('welcome.pick')}
        <br />
        {t('welcome.linked')}
      </p>
      <small>
        <Icon name="lock" size={12} />
        {t('welcome.devices')}
      </small>
    </div>
  );
}
