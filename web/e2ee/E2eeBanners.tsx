// What the messenger page shows of the encryption device: a strip when this browser cannot keep
// keys, the gate while another tab holds the device, and the card of the phone history transfer.
import { useEffect, useState } from 'react';
import { useTranslate } from '../core/i18n';
import { Icon, Spinner } from '../core/ui';
import { SyncEngine } from '../session';
import { E2eeStatus, type HistoryProgress } from './status';
import './e2ee.css';

const DONE_CARD_MS = 5_000;
const ACTIVE_STATES = new Set(['waiting', 'loading', 'paused']);

function ElsewhereGate({ busy, onUseHere }: { busy: boolean; onUseHere: () => void }) {
  const t = useTranslate();
  return (
    <div className="e2e-gate confirm-backdrop" role="dialog" aria-modal="true" aria-labelledby="e2e-gate-title">
      <div className="e2e-gate-card confirm-card">
        <span className="confirm-icon">
          <Icon name="lock" size={26} />
        </span>
        <h3 id="e2e-gate-title">{t('e2e.elsewhereTitle')}</h3>
        <p>{t('e2e.elsewhereText')}</p>
        <button type="button" className="btn-primary" disabled={busy} onClick={onUseHere}>
          {busy && <Spinner size={18} />}
          {t('e2e.useHere')}
        </button>
      </div>
    </div>
  );
}

/** Whole percent of the transfer, capped at 100; 0 while the total is unknown. */
export function historyPercent({ done, total }: HistoryProgress): number {
  return total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0;
}

function HistoryCard({ history }: { history: HistoryProgress }) {
  const t = useTranslate();
  const [minimized, setMinimized] = useState(false);
  const [doneShown, setDoneShown] = useState(false);
  const { state, total } = history;
  useEffect(() => {
    if (state !== 'done') return;
    setDoneShown(true);
    const timer = setTimeout(() => setDoneShown(false), DONE_CARD_MS);
    return () => clearTimeout(timer);
  }, [state]);
  if (state === 'idle' || (state === 'done' && !doneShown)) return null;
  const active = ACTIVE_STATES.has(state);
  const percent = historyPercent(history);
  if (active && minimized) {
    return (
      <button type="button" className={`hist-pill ${state}`} title={t('e2e.historyShow')} onClick={() => setMinimized(false)}>
        <svg viewBox="0 0 36 36" width="36" height="36" aria-hidden="true">
          <circle cx="18" cy="18" r="15" pathLength="100" className="hist-ring-track" />
          <circle cx="18" cy="18" r="15" pathLength="100" className="hist-ring" strokeDasharray={`${total > 0 ? percent : 25} 100`} />
        </svg>
        <Icon name="smartphone" size={16} />
        {total > 0 && <span>{percent}%</span>}
      </button>
    );
  }
  const title =
    state === 'waiting' ? 'e2e.historyWaiting' : state === 'paused' ? 'e2e.historyPaused' : state === 'done' ? 'e2e.historyDone' : 'e2e.historyTitle';
  return (
    <div className={`hist-card ${state}`} role="status" aria-live="polite">
      <Icon name={state === 'done' ? 'check' : 'smartphone'} size={20} />
      <div className="hist-body">
        <div className="hist-title">
          {t(title)}
          {active && total > 0 && ` ${percent}%`}
        </div>
        {active && <div className="hist-hint">{t(state === 'paused' ? 'e2e.historyPausedHint' : 'e2e.historyKeepOpen')}</div>}
        {active && (
          <div className={`hist-bar${total === 0 ? ' indeterminate' : ''}`}>
            <span style={{ width: `${Math.max(percent, 2)}%` }} />
          </div>
        )}
      </div>
      {active && (
        <button type="button" className="icon-btn" title={t('e2e.historyHide')} aria-label={t('e2e.historyHide')} onClick={() => setMinimized(true)}>
          <Icon name="chevron_down" size={18} />
        </button>
      )}
    </div>
  );
}

export function E2eeBanners() {
  const t = useTranslate();
  const status = E2eeStatus.use((s) => s.status);
  const history = E2eeStatus.use((s) => s.history);
  const [takingOver, setTakingOver] = useState(false);

  const useHere = () => {
    setTakingOver(true);
    void SyncEngine.takeover().finally(() => setTakingOver(false));
  };

  if (status === 'unavailable') {
    return (
      <div className="e2e-unavailable" role="status">
        {'🔒 '}
        {t('e2e.unavailable')}
      </div>
    );
  }
  if (status === 'elsewhere' || (status === 'loading' && takingOver)) return <ElsewhereGate busy={takingOver} onUseHere={useHere} />;
  return <HistoryCard history={history} />;
}
