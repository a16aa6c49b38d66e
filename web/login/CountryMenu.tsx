// The country button and its menu. The menu closes on a choice or on the button that opened it.
import { useTranslate } from '../core/i18n';
import { Icon } from '../core/ui';
import { COUNTRIES, countryNameKey, flagUrl, type Country } from './countries';

interface Props {
  country: Country;
  open: boolean;
  onToggle: () => void;
  onChoose: (country: Country) => void;
}

export function CountryMenu({ country, open, onToggle, onChoose }: Props) {
  const t = useTranslate();
  return (
    <div className="country">
      <button
        type="button"
        className="country-btn"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={onToggle}
      >
        <img src={flagUrl(country)} alt="" width={20} height={15} />
        <span>+{country.dialCode}</span>
        <Icon name="auth_caret_down" size={14} />
      </button>
      {open && (
        <ul className="country-menu" role="listbox" aria-label={t(countryNameKey(country))}>
          {COUNTRIES.map((option) => (
            <li
              key={option.code}
              role="option"
              aria-selected={option.code === country.code}
              tabIndex={-1}
              onClick={() => onChoose(option)}
            >
              <img src={flagUrl(option)} alt="" width={20} height={15} />
              <span className="country-name">{t(countryNameKey(option))}</span>
              <span className="country-dial">+{option.dialCode}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
