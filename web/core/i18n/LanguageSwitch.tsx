import { LANGUAGES } from './languages';
import { LocaleStore } from './locale-store';
import { useTranslate } from './translate';

/** Segmented language control; `compact` shows the ids ("KY", "RU", "EN") instead of names. */
export function LanguageSwitch({ compact = false }: { compact?: boolean }) {
  const t = useTranslate();
  const locale = LocaleStore((s) => s.locale);
  const setLocale = LocaleStore((s) => s.setLocale);
  return (
    <div className="seg" role="radiogroup" aria-label={t('language.title')}>
      {LANGUAGES.map((lang) => {
        const on = lang.id === locale;
        return (
          <button
            key={lang.id}
            type="button"
            role="radio"
            aria-checked={on}
            className={on ? 'on' : undefined}
            onClick={() => setLocale(lang.id)}
          >
            {compact ? lang.id.toUpperCase() : lang.name}
          </button>
        );
      })}
    </div>
  );
}
