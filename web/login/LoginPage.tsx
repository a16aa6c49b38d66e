// The login page: header, the card (revoked notice, QR login or phone login) and the tagline.
import { useState } from 'react';
import { LanguageSwitch, useTranslate } from '../core/i18n';
import { ThemeToggle } from '../core/theme';
import { Icon } from '../core/ui';
import { BRAND_IMAGES, IS_DESKTOP, SessionStore, useRevoked } from '../session';
import { PhoneScreen } from './PhoneScreen';
import { QrScreen } from './QrScreen';
import './login.css';

type Mode = 'qr' | 'phone';

const NARROW_TOUCH = '(pointer: coarse) and (max-width: 760px)';

/** A narrow touch screen starts on the phone login; the choice is made once per page. */
function initialMode(): Mode {
  return globalThis.matchMedia?.(NARROW_TOUCH).matches ? 'phone' : 'qr';
}

const FEATURES = [
  ['check_double', 'auth.featSync'],
  ['shield_check', 'auth.featNoPass'],
  ['smartphone', 'auth.featDevices'],
] as const;

export default function LoginPage() {
  const t = useTranslate();
  const revoked = useRevoked();
  const [mode, setMode] = useState<Mode>(initialMode);

  const content = revoked ? 'revoked' : mode;
  return (
    <div className="auth wallpaper" data-page="login">
      <div className="auth-glow" aria-hidden="true" />
      <header className="auth-header">
        <div className="auth-brand">
          <img src={BRAND_IMAGES.badge} alt="" />
          <b>Velmor</b>
          <span className="auth-tag">{t(IS_DESKTOP ? 'auth.badgeDesktop' : 'auth.badge')}</span>
        </div>
        <div className="auth-tools">
          <LanguageSwitch compact />
          <ThemeToggle />
        </div>
      </header>
      <main className="auth-main">
        <div key={content} className={`auth-card${content === 'qr' ? ' wide' : ''}`}>
          {content === 'revoked' && (
            <div className="auth-revoked">
              <img src={BRAND_IMAGES.badge} alt="" width={84} height={84} />
              <h1>{t('revoked.title')}</h1>
              <p className="auth-sub">{t('revoked.body')}</p>
              <button type="button" className="btn-primary" onClick={() => SessionStore.clearRevoked()}>
                {t('revoked.again')}
              </button>
            </div>
          )}
          {content === 'qr' && <QrScreen onPhone={() => setMode('phone')} />}
          {content === 'phone' && <PhoneScreen onQr={() => setMode('qr')} />}
        </div>
        {content !== 'revoked' && (
          <div className="auth-below">
            <p className="auth-tagline">{t('auth.tagline')}</p>
            <ul className="auth-features">
              {FEATURES.map(([icon, key]) => (
                <li key={key}>
                  <Icon name={icon} size={16} />
                  <span>{t(key)}</span>
                </li>
              ))}
            </ul>
          </div>
        )}
      </main>
    </div>
  );
}
