import { useTranslate } from '../core/i18n';
import { BRAND_IMAGES, pageNavigation } from '../session';

/** Shown once the route tree has failed to render; only a reload leaves it. */
export function ErrorScreen() {
  const t = useTranslate();
  return (
    <div style={{ minHeight: '100%', height: '100vh', display: 'grid', placeItems: 'center' }}>
      <div style={{ padding: 24, textAlign: 'center', maxWidth: 420 }} data-testid="error-screen">
        <img src={BRAND_IMAGES.badge} width={64} height={64} alt="" style={{ borderRadius: 16 }} />
        <h1 style={{ fontSize: 24 }}>{t('error.title')}</h1>
        <p style={{ color: 'var(--text-secondary)', lineHeight: 1.4 }}>{t('error.body')}</p>
        <button type="button" className="btn-primary" onClick={() => pageNavigation.reload()}>
          {t('error.reload')}
        </button>
      </div>
    </div>
  );
}
