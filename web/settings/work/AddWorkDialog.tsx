// The dialog that adds a work account: company code -> checking -> consent -> confirming and
// signing in -> (waiting for the company's approval) -> the page reloads into the new account.
// It can be closed at any step.
import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon, Portal, Spinner, useEscapeKey } from '../../core/ui';
import { MeStore } from '../../session';
import { checkCompany, confirmCompany, finishAddWork, type AddWorkStep } from './addWork';
import { pollAttestRequest, type AttestResult, type PendingRequest } from './attest';
import { MAX_CODE_LENGTH, parseWorkCode, type CompanyEntry } from './company';
import { CompanyBadge } from './CompanyBadge';
import { WorkConsent } from './WorkConsent';
import { workErrorCode, workErrorKey } from './workErrors';
import '../settings.css';

/** How often a pending sign-in asks whether the company has decided. */
export const ATTEST_POLL_MS = 5_000;

type DialogState =
  | { kind: 'code'; errorKey?: string }
  | { kind: 'busy'; step: AddWorkStep; entry?: CompanyEntry }
  | { kind: 'consent'; entry: CompanyEntry }
  | { kind: 'pending'; entry: CompanyEntry; pending: PendingRequest }
  | { kind: 'failed'; errorKey: string };

const STEP_KEYS: Record<AddWorkStep, string> = {
  checking: 'work.checking',
  confirming: 'work.confirming',
  signingIn: 'work.signingIn',
};

const errorKeyOf = (error: unknown) => workErrorKey(workErrorCode(error));

export function AddWorkDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const titleId = useId();
  const [state, setStateRaw] = useState<DialogState>({ kind: 'code' });
  const [input, setInput] = useState('');
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );
  // The latest close callback, so that a pending sign-in's polling does not restart when it changes.
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });
  // Whatever finishes after the dialog closed changes nothing.
  const setState = useCallback((next: DialogState) => {
    if (open.current) setStateRaw(next);
  }, []);

  const busy = state.kind === 'busy';
  // Closing is allowed at every step: a company server that never answers must not hold the
  // dialog, and whatever answers after the close changes nothing.
  const close = onClose;

  useEscapeKey(close);

  const settle = useCallback(
    (entry: CompanyEntry, result: AttestResult) => {
      if (!open.current) return;
      // Added: the page reloads into the account, or (during a call) the dialog closes.
      if (result.kind === 'approved') {
        if (!finishAddWork(entry, result.tokens)) closeRef.current();
      }
      else if (result.kind === 'pending') setState({ kind: 'pending', entry, pending: result });
      else setState({ kind: 'failed', errorKey: 'work.errNotAllowed' });
    },
    [setState],
  );

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const code = parseWorkCode(input);
    if (busy || code === '') return;
    checkCompany(code, (step) => setState({ kind: 'busy', step })).then(
      (entry) => setState({ kind: 'consent', entry }),
      (error: unknown) => setState({ kind: 'code', errorKey: errorKeyOf(error) }),
    );
  };

  const accept = (entry: CompanyEntry) => {
    if (busy) return;
    const name = MeStore.getMe()?.displayName ?? '';
    confirmCompany(entry, name, (step) => setState({ kind: 'busy', step, entry })).then(
      (result) => settle(entry, result),
      (error: unknown) => setState({ kind: 'failed', errorKey: errorKeyOf(error) }),
    );
  };

  // The pending sign-in: one poll at a time, the next one a full interval after the answer.
  const pending = state.kind === 'pending' ? state : null;
  useEffect(() => {
    if (!pending) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(poll, ATTEST_POLL_MS);
    };
    const poll = () => {
      pollAttestRequest(pending.entry, pending.pending).then(
        (result) => {
          if (stopped) return;
          if (result.kind === 'pending') schedule();
          else settle(pending.entry, result);
        },
        (error: unknown) => {
          if (stopped) return;
          if (workErrorCode(error) === 'unreachable') schedule();
          else setState({ kind: 'failed', errorKey: errorKeyOf(error) });
        },
      );
    };
    schedule();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [pending, settle, setState]);

  let body;
  if (state.kind === 'code' || (state.kind === 'busy' && !state.entry)) {
    const checking = state.kind === 'busy';
    const errorKey = state.kind === 'code' ? state.errorKey : undefined;
    body = (
      <form onSubmit={submit}>
        <h3 id={titleId}>{t('work.addTitle')}</h3>
        <p className="hint">{t('work.addIntro')}</p>
        <input
          className={'field' + (errorKey ? ' bad' : '')}
          value={input}
          maxLength={MAX_CODE_LENGTH}
          placeholder={t('work.codeHint')}
          aria-label={t('work.codeHint')}
          autoCapitalize="off"
          autoComplete="off"
          autoCorrect="off"
          spellCheck={false}
          autoFocus
          readOnly={checking}
          onChange={(event) => {
            setInput(event.target.value);
            if (errorKey) setState({ kind: 'code' });
          }}
        />
        {errorKey && (
          <p className="work-error" role="alert">
            {t(errorKey)}
          </p>
        )}
        <button type="submit" className="btn-primary" disabled={checking || input.trim() === ''}>
          {checking ? (
            <>
              <Spinner size={18} />
              {t('work.checking')}
            </>
          ) : (
            t('work.continue')
          )}
        </button>
      </form>
    );
  } else if (state.kind === 'consent' || state.kind === 'busy') {
    body = (
      <WorkConsent
        entry={state.entry!}
        busyText={state.kind === 'busy' ? t(STEP_KEYS[state.step]) : null}
        onAccept={() => accept(state.entry!)}
        onDecline={close}
        titleId={titleId}
      />
    );
  } else if (state.kind === 'pending') {
    body = (
      <div className="work-pending">
        <span className="work-ring">
          <CompanyBadge logoUrl={state.entry.logoUrl} size={56} />
        </span>
        <h3 id={titleId}>{t('work.pendingTitle')}</h3>
        <p className="hint">{t('work.pendingBody', { company: state.entry.name })}</p>
      </div>
    );
  } else {
    body = (
      <div className="work-failed">
        <span className="work-alert">
          <Icon name="shield_alert" size={28} />
        </span>
        <h3 id={titleId}>{t('work.failedTitle')}</h3>
        <p className="hint" role="alert">
          {t(state.errorKey)}
        </p>
        <button type="button" className="btn-primary" onClick={() => setState({ kind: 'code' })}>
          {t('common.retry')}
        </button>
      </div>
    );
  }

  return (
    <Portal>
      <div
        className="work-backdrop"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) close();
        }}
      >
        <div className="work-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} data-state={state.kind}>
          <button type="button" className="icon-btn work-close" aria-label={t('common.close')} onClick={close}>
            <Icon name="close" size={20} />
          </button>
          {body}
        </div>
      </div>
    </Portal>
  );
}
