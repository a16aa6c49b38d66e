import { useTranslate } from '../i18n';
import { Icon } from '../ui/Icon';
import { ThemeStore } from './theme-store';

/** One-click light/dark flip (login page); always leaves "system" for a fixed mode. */
export function ThemeToggle() {
  const t = useTranslate();
  const resolved = ThemeStore((s) => s.resolved);
  const setMode = ThemeStore((s) => s.setMode);
  const dark = resolved === 'dark';
  return (
    <button
      type="button"
      className="icon-btn"
      title={t(dark ? 'theme.toLight' : 'theme.toDark')}
      aria-label={t(dark ? 'theme.toLight' : 'theme.toDark')}
      onClick={() => setMode(dark ? 'light' : 'dark')}
    >
      <Icon name={dark ? 'sun' : 'moon'} size={20} />
    </button>
  );
}
