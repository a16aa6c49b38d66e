// Above the controls: state pills (sound blocked, paused video, weak signal, muted peer, denied
// microphone), the video upgrade question, and each notice of the controller once for 3 s.
import { useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import type { CallState } from '../controller/callState';
import { callController } from '../controller/pageCallController';
import { useCallUi } from './callUiStore';
import { personName } from './names';

const NOTICE_MS = 3_000;

export function NotesStrip({ call, heading }: { call: CallState; heading: string }) {
  const t = useTranslate();
  const [toast, setToast] = useState('');

  useEffect(() => {
    const { noticeShown, set } = useCallUi.getState();
    if (call.noticeSeq <= noticeShown || !call.notice) return;
    set({ noticeShown: call.noticeSeq });
    const name = call.noticeUser ? personName(call.noticeUser) : t('call.peerFallback');
    const text =
      call.notice === 'missedWhileBusy'
        ? t('call.missedWhileBusy', { name })
        : call.notice === 'peerOutdated'
          ? t('call.addOutdated', { name })
          : t(`call.${call.notice}`);
    setToast(text);
    const timer = setTimeout(() => setToast(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [call.noticeSeq, call.notice, call.noticeUser, t]);

  const pills: Array<{ key: string; text: string; red?: boolean; action?: () => void }> = [];
  if (call.phase !== 'ended') {
    if (call.audioBlocked) pills.push({ key: 'sound', text: t('call.enableSound'), action: () => void callController.unblockAudio() });
    const active = call.phase === 'active';
    let pause = '';
    if (active && !call.group && !call.reconnecting && !call.peerAway) {
      if (call.peerVideoPause === 'myNetwork') pause = t('call.videoPausedWeak');
      if (call.peerVideoPause === 'peerNetwork') pause = t('call.peerVideoPaused');
    }
    if (pause) pills.push({ key: 'pause', text: pause });
    else if (active) {
      if (call.weakSignal) pills.push({ key: 'weak', text: t('call.weakSignal') });
      if (!call.group && call.peerWeakSignal) pills.push({ key: 'peerWeak', text: t('call.peerWeakSignal') });
    }
    if (active && !call.group && call.peerMicOff) pills.push({ key: 'peerMic', text: t('call.peerMicOff') });
    if (call.micDenied) pills.push({ key: 'micDenied', text: t('call.micDenied'), red: true });
  }

  return (
    <div className="call-notes">
      {pills.map((pill) =>
        pill.action ? (
          <button key={pill.key} type="button" className="call-note action" onClick={pill.action}>
            {pill.text}
          </button>
        ) : (
          <span key={pill.key} className={`call-note${pill.red ? ' red' : ''}`}>
            {pill.text}
          </span>
        ),
      )}
      {call.videoRequest === 'received' && (
        <div className="call-question" role="alertdialog" aria-label={t('call.videoRequestFrom', { name: heading })}>
          <span>{t('call.videoRequestFrom', { name: heading })}</span>
          <button type="button" onClick={() => callController.declineVideo()}>{t('call.decline')}</button>
          <button type="button" className="accept" onClick={() => callController.acceptVideo()}>{t('call.videoSwitch')}</button>
        </div>
      )}
      {toast && (
        <span className="call-toast" role="status">
          {toast}
        </span>
      )}
    </div>
  );
}
