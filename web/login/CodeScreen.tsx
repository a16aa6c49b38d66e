// The one-time code: one cell per digit, typing and pasting spread digits over the cells, a full
// set is verified at once; a wrong code or a lock-out empties the cells.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { formatDuration, formatPhone, useNow } from '../core/format';
import { useTranslate } from '../core/i18n';
import { Icon } from '../core/ui';
import { verifyOtp } from './authApi';
import { mapAuthError, type MappedError } from './authErrors';
import { ErrorLines } from './ErrorLines';

const CLOCK_MS = 1_000;
export const SMS_AFTER_WHATSAPP_S = 20;
export const RESEND_AFTER_SMS_S = 60;

interface Props {
  phone: string;
  channel: string;
  length: number;
  sentAt: number;
  onBack: () => void;
  /** Asks for a new code; resolves with the error when that failed, else null. */
  onResend: (channel: string) => Promise<MappedError | null>;
}

const digitsOf = (text: string) => text.replace(/\D/g, '');

export function CodeScreen({ phone, channel, length, sentAt, onBack, onResend }: Props) {
  const t = useTranslate();
  useNow(CLOCK_MS);
  const now = Date.now();
  const [cells, setCells] = useState<string[]>(() => Array(length).fill(''));
  const [error, setError] = useState<MappedError | null>(null);
  const [resendError, setResendError] = useState<MappedError | null>(null);
  const [lockedUntil, setLockedUntil] = useState(0);
  const [verifying, setVerifying] = useState(false);
  const [resending, setResending] = useState(false);
  const inputs = useRef<Array<HTMLInputElement | null>>([]);
  const focusCell = (index: number) => inputs.current[index]?.focus();

  const lockLeft = Math.max(0, Math.ceil((lockedUntil - now) / 1000));
  const locked = lockLeft > 0;
  // An error with a wait lasts as long as its lock.
  const shownError = error && (error.waitSec === undefined || locked) ? error : null;

  useEffect(() => {
    focusCell(0);
  }, []);
  useEffect(() => {
    // The cells open again when a lock ends: give the first one the focus back.
    if (lockedUntil > 0 && !locked) focusCell(0);
  }, [locked, lockedUntil]);

  async function verify(code: string) {
    setVerifying(true);
    setError(null);
    setResendError(null);
    try {
      await verifyOtp(phone, code);
      // The session now exists; the route guard leaves this page.
    } catch (failure) {
      const mapped = mapAuthError(failure, 'verify');
      setError(mapped);
      setLockedUntil(mapped.waitSec !== undefined ? Date.now() + mapped.waitSec * 1000 : 0);
      setCells(Array(length).fill(''));
      setTimeout(() => focusCell(0));
    } finally {
      setVerifying(false);
    }
  }

  function write(from: number, digits: string) {
    if (digits === '') return;
    const next = [...cells];
    for (let k = 0; k < digits.length && from + k < length; k++) next[from + k] = digits[k];
    setCells(next);
    setError(null);
    setResendError(null);
    if (next.every((cell) => cell !== '')) void verify(next.join(''));
    else focusCell(Math.min(from + digits.length, length - 1));
  }

  function onKeyDown(index: number, event: KeyboardEvent<HTMLInputElement>) {
    if (event.key !== 'Backspace') return;
    event.preventDefault();
    const next = [...cells];
    if (next[index] !== '') {
      next[index] = '';
    } else if (index > 0) {
      next[index - 1] = '';
      focusCell(index - 1);
    }
    setCells(next);
  }

  function onPaste(event: ClipboardEvent<HTMLInputElement>) {
    event.preventDefault();
    write(0, digitsOf(event.clipboardData.getData('text')));
  }

  const whatsapp = channel === 'whatsapp';
  const elapsed = Math.max(0, Math.floor((now - sentAt) / 1000));
  const wait = Math.max(0, (whatsapp ? SMS_AFTER_WHATSAPP_S : RESEND_AFTER_SMS_S) - elapsed);
  const resendLabel = whatsapp
    ? wait > 0
      ? t('auth.smsIn', { time: formatDuration(wait) })
      : t('auth.sms')
    : wait > 0
      ? t('auth.resendIn', { time: formatDuration(wait) })
      : t('auth.resend');

  async function resend() {
    // One request at a time: the button stays disabled until this one has answered.
    setResending(true);
    try {
      setResendError(await onResend('sms'));
    } finally {
      setResending(false);
    }
  }

  return (
    <div className="auth-screen code-screen">
      <button type="button" className="auth-back" aria-label={t('common.back')} onClick={onBack}>
        <Icon name="auth_caret_left" size={16} />
      </button>
      <div className="auth-hero">
        <Icon name="message_dot" size={30} />
      </div>
      <h1>{t('auth.codeTitle')}</h1>
      <p className="auth-sub">
        {t('auth.codeSent', { phone: formatPhone(phone) })}{' '}
        <button type="button" className="link-inline" onClick={onBack}>
          {t('auth.change')}
        </button>
      </p>
      <div className={`code-cells${shownError || resendError ? ' bad' : ''}`}>
        {cells.map((cell, index) => (
          <input
            key={index}
            ref={(element) => {
              inputs.current[index] = element;
            }}
            className="code-cell"
            inputMode="numeric"
            autoComplete={index === 0 ? 'one-time-code' : 'off'}
            placeholder="0"
            maxLength={length}
            value={cell}
            disabled={verifying || locked}
            aria-label={`${index + 1}`}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => write(index, digitsOf(event.currentTarget.value))}
            onKeyDown={(event) => onKeyDown(index, event)}
            onPaste={onPaste}
          />
        ))}
      </div>
      {verifying ? (
        <div className="auth-status">{t('auth.verifying')}</div>
      ) : shownError ? (
        <ErrorLines error={shownError} waitSec={shownError.waitSec !== undefined ? lockLeft : undefined} />
      ) : (
        <ErrorLines error={resendError} />
      )}
      <div className="auth-pill">{t(whatsapp ? 'auth.sentWhatsapp' : 'auth.sentSms')}</div>
      <button type="button" className="auth-resend" disabled={wait > 0 || resending} onClick={() => void resend()}>
        {resendLabel}
      </button>
    </div>
  );
}
