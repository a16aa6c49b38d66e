// Placeholder until the login screens arrive: the brand, the language and the theme controls.
import { LanguageSwitch, useTranslate } from '../core/i18n';
import { ThemeSwitch } from '../core/theme';
import { BRAND_IMAGES } from '../session/constants';

export default function LoginPage() {
  const t = useTranslate();
  return (
    <main data-page="login" style={{ minHeight: '100vh', display: 'grid', placeItems: 'center' }}>
      <div style={{ display: 'grid', gap: 16, justifyItems: 'center', padding: 24, textAlign: 'center' }}>
        <img src={BRAND_IMAGES.mark} width={64} height={64} alt="" />
        <h1>{t('app.title')}</h1>
        <p>{t('auth.tagline')}</p>
        <LanguageSwitch />
        <ThemeSwitch />
      </div>
    </main>
  );
}
