// The phone-number login: the number with its country, then the code screen.
import { useState, type FormEvent } from 'react';
import { useTranslate } from '../core/i18n';
import { Icon, Spinner } from '../core/ui';
import { EXTERNAL_LINKS } from '../session';
import { codeLengthFrom, MIN_CODE_LENGTH, requestOtp } from './authApi';
import { mapAuthError, type MappedError } from './authErrors';
import { CodeScreen } from './CodeScreen';
import { CountryMenu } from './CountryMenu';
import { DEFAULT_COUNTRY, displayDigits, fullNumber, nationalDigits, phonePlaceholder, type Country } from './countries';
import { ErrorLines } from './ErrorLines';

export function PhoneScreen({ onQr }: { onQr: () => void }) {
  const t = useTranslate();
  const [country, setCountry] = useState<Country>(DEFAULT_COUNTRY);
  const [menuOpen, setMenuOpen] = useState(false);
  const [digits, setDigits] = useState('');
  const [step, setStep] = useState<'phone' | 'code'>('phone');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<MappedError | null>(null);
  const [channel, setChannel] = useState('sms');
  const [codeLength, setCodeLength] = useState(MIN_CODE_LENGTH);
  const [sentAt, setSentAt] = useState(0);

  const phone = fullNumber(country, digits);
  const complete = digits.length === country.digits;

  async function sendCode(requested: string): Promise<MappedError | null> {
    setBusy(true);
    setError(null);
    try {
      const reply = await requestOtp(phone, requested);
      setChannel(reply.channel);
      setCodeLength(codeLengthFrom(reply.code_length));
      setSentAt(Date.now());
      setStep('code');
      return null;
    } catch (failure) {
      const mapped = mapAuthError(failure, 'request');
      setError(mapped);
      return mapped;
    } finally {
      setBusy(false);
    }
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    if (complete && !busy) void sendCode('whatsapp');
  }

  function choose(next: Country) {
    setCountry(next);
    setDigits((current) => current.slice(0, next.digits));
    setMenuOpen(false);
  }

  if (step === 'code') {
    return (
      <CodeScreen
        key={codeLength}
        phone={phone}
        channel={channel}
        length={codeLength}
        sentAt={sentAt}
        onBack={() => setStep('phone')}
        onResend={sendCode}
      />
    );
  }

  return (
    <form className="auth-screen phone-screen" onSubmit={submit} noValidate>
      <div className="auth-hero">
        <Icon name="phone" size={30} />
      </div>
      <h1>{t('auth.phoneTitle')}</h1>
      <p className="auth-sub">{t('auth.phoneSubtitle')}</p>
      <div className="phone-row">
        <CountryMenu
          country={country}
          open={menuOpen}
          onToggle={() => setMenuOpen((open) => !open)}
          onChoose={choose}
        />
        <input
          className="phone-input"
          type="tel"
          inputMode="tel"
          autoComplete="tel-national"
          autoFocus
          aria-label={t('auth.phoneTitle')}
          placeholder={phonePlaceholder(country)}
          value={displayDigits(country, digits)}
          onChange={(event) => {
            setDigits(nationalDigits(event.currentTarget.value, country));
            setError(null);
          }}
        />
      </div>
      <ErrorLines error={error} />
      <p className="auth-consent">
        {t('auth.consent')}{' '}
        <a href={EXTERNAL_LINKS.terms} target="_blank" rel="noreferrer noopener">
          {t('auth.terms')}
        </a>{' '}
        {t('auth.and')}{' '}
        <a href={EXTERNAL_LINKS.privacy} target="_blank" rel="noreferrer noopener">
          {t('auth.privacy')}
        </a>
      </p>
      <button type="submit" className="btn-primary auth-next" disabled={!complete || busy}>
        {busy ? <Spinner size={18} /> : t('auth.next')}
      </button>
      <button type="button" className="auth-switch" onClick={onQr}>
        <Icon name="scan_qr" size={18} />
        <span>{t('auth.byQr')}</span>
        <Icon name="chevron_right" size={16} />
      </button>
    </form>
  );
}
