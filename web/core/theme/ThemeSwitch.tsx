import { useTranslate } from '../i18n';
import { ThemeStore, type ThemeMode } from './theme-store';

const MODES: ThemeMode[] = ['system', 'light', 'dark'];

/** Segmented control for the theme mode (settings screen). */
export function ThemeSwitch() {
  const t = useTranslate();
  const mode = ThemeStore((s) => s.mode);
  const setMode = ThemeStore((s) => s.setMode);
  return (
    <div className="seg" role="radiogroup" aria-label={t('theme.title')}>
      {MODES.map((m) => (
        <button
          key={m}
          type="button"
          role="radio"
          aria-checked={m === mode}
          className={m === mode ? 'on' : undefined}
          onClick={() => setMode(m)}
        >
          {t('theme.' + m)}
        </button>
      ))}
    </div>
  );
}
