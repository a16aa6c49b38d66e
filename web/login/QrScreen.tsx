// The QR login screen: the code in its frame with the countdown ring and veils, the steps, and
// the way to the phone-number login.
import { useNow } from '../core/format';
import { useTranslate } from '../core/i18n';
import { Icon, Spinner } from '../core/ui';
import { boldSpans } from './boldSpans';
import { QrCode } from './QrCode';
import { QrProgressRing } from './QrProgressRing';
import type { QrLoginState, QrNotice } from './qrFlow';
import { useQrLogin } from './useQrLogin';

export const QR_SIZE = 240;
const CLOCK_MS = 1_000;
const NBSP = '\u00a0';

/** The veil text of the error phase; every other failure reads as no connection. */
const ERROR_TEXT: Partial<Record<QrNotice, string>> = {
  rateLimited: 'auth.qrRateLimited',
  failed: 'common.tryAgain',
};

/** Remaining lifetime of the shown code in ms, never above its lifetime; only a pending code counts down. */
function remainingMs(state: QrLoginState, now: number): number {
  if (state.phase !== 'pending' || state.life.ttl <= 0) return 0;
  return Math.min(state.life.ttl, Math.max(0, state.life.expiresAt - now));
}

function formatRemaining(ms: number): string {
  const seconds = Math.ceil(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function QrScreen({ onPhone }: { onPhone: () => void }) {
  const t = useTranslate();
  useNow(CLOCK_MS);
  // The time of this render, not of the last clock tick: a code that arrived between two ticks
  // would otherwise read a second more than its lifetime (1:01 for a minute).
  const now = Date.now();
  const { state, restart } = useQrLogin();
  const { phase, session, value, notice } = state;
  const remaining = remainingMs(state, now);
  const showCode = session !== null && phase !== 'error';

  return (
    <div className="qr-screen">
      <div className="qr-pane">
        <div className={`qr-frame phase-${phase}`}>
          <QrProgressRing remaining={remaining} ttl={state.life.ttl} visible={phase === 'pending'} />
          <div className="qr-tile" data-qr={showCode ? value : ''}>
            {showCode ? <QrCode value={value} size={QR_SIZE} /> : <Spinner />}
            {phase === 'scanned' && (
              <div className="qr-veil qr-veil-scanned">
                <span className="qr-check">
                  <Icon name="check" size={30} />
                </span>
                <b>{t('auth.confirmOnPhone')}</b>
              </div>
            )}
            {(phase === 'stale' || phase === 'error') && (
              <div className="qr-veil">
                <Icon name="refresh" size={28} />
                <span>{phase === 'stale' ? t('auth.qrStale') : t(ERROR_TEXT[notice] ?? 'common.noConnection')}</span>
                <button type="button" className="btn-primary btn-small" onClick={restart}>
                  {t('auth.qrRefresh')}
                </button>
              </div>
            )}
            {phase === 'loading' && showCode && (
              <div className="qr-veil qr-veil-light">
                <Spinner />
              </div>
            )}
          </div>
        </div>
        <div className="qr-timer">
          {phase === 'pending' && remaining > 0 ? t('auth.qrRenews', { time: formatRemaining(remaining) }) : NBSP}
        </div>
      </div>
      <div className="qr-copy">
        <h1>{t('auth.qrTitle')}</h1>
        <p className="auth-sub">{t('auth.qrSubtitle')}</p>
        <ol className="qr-steps">
          {(['auth.step1', 'auth.step2', 'auth.step3'] as const).map((key, i) => (
            <li key={key}>
              <span className="qr-step-no">{i + 1}</span>
              <span>{boldSpans(t(key))}</span>
            </li>
          ))}
        </ol>
        {notice === 'declined' && phase !== 'error' && <p className="auth-error">{t('auth.qrDeclined')}</p>}
        <button type="button" className="auth-switch" onClick={onPhone}>
          <Icon name="phone" size={18} />
          <span>{t('auth.byPhone')}</span>
          <Icon name="chevron_right" size={16} />
        </button>
      </div>
    </div>
  );
}
