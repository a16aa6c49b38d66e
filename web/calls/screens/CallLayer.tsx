// The call as the user sees it: the full call screen or, minimized, a bar in the corner. Nothing
// while there is no call.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { useTranslate } from '../../core/i18n';
import { useNow } from '../../core/format';
import { Avatar, Icon } from '../../core/ui';
import { chatTitle } from '../../chats';
import { useChat, useMyUserId } from '../../session';
import { isInCall, isRingingPhase, useCallState, type CallState } from '../controller/callState';
import { callController } from '../controller/pageCallController';
import { AddPeopleSheet } from './AddPeopleSheet';
import { useCallUi } from './callUiStore';
import { DevicesSheet } from './DevicesSheet';
import { GroupGrid } from './GroupGrid';
import { KeyCard, KeyPill } from './KeyCard';
import { usePersonName } from './names';
import { NotesStrip } from './NotesStrip';
import { statusLine } from './statusLine';
import { VideoView } from './VideoTile';
import './calls.css';

export function CallLayer() {
  const call = useCallState();
  const minimized = useCallUi((s) => s.minimized);
  const screenKey = call.systemCallId || call.callId;

  // A new call (not a merge or a move) starts with the full screen, no sheet, and its own notice
  // count (each call counts its notices from zero). Before paint, and before the notes strip's
  // effect reads the count.
  useLayoutEffect(() => {
    useCallUi.getState().set({ minimized: false, devices: false, keyCard: false, adding: false, noticeShown: 0 });
  }, [screenKey]);
  useEffect(() => {
    if (call.phase === 'incoming' || call.phase === 'ended') useCallUi.getState().set({ minimized: false });
  }, [call.phase]);

  if (call.phase === 'idle') return null;
  return minimized && call.phase !== 'ended' ? <MiniBar call={call} /> : <CallScreen call={call} />;
}

function useHeading(call: CallState): string {
  const t = useTranslate();
  const me = useMyUserId();
  const chat = useChat(call.chatId);
  const peerId = call.group ? '' : (chat?.peer?.id ?? call.peerId);
  const peerName = usePersonName(peerId);
  if (call.group) return chat?.title || t('call.group');
  return (peerId && peerName) || (chat ? chatTitle(chat, me) : t('call.peerFallback'));
}

function useStatus(call: CallState): string {
  const t = useTranslate();
  const now = useNow(1_000);
  const callerName = usePersonName(call.phase === 'incoming' && call.group ? call.peerId : '');
  return statusLine(call, now, t, callerName || undefined);
}

function CallScreen({ call }: { call: CallState }) {
  const t = useTranslate();
  const chat = useChat(call.chatId);
  const ui = useCallUi();
  const heading = useHeading(call);
  const status = useStatus(call);
  const media = callController.currentMedia;
  const ended = call.phase === 'ended';
  const ringing = isRingingPhase(call);
  // Re-read the engine's tracks whenever they change.
  void call.tracksVersion;
  const remoteVideo = !call.group && !ended && call.peerVideoPause !== 'myNetwork' ? media?.remoteVideo : undefined;
  const localVideo = !call.group && !ended ? media?.localVideo : undefined;
  const symbols = call.code.length === 4 && !ringing ? call.code : null;
  const sheetOpen = ui.devices || ui.keyCard || ui.adding;

  const latest = useRef({ inCall: isInCall(call), sheetOpen });
  latest.current = { inCall: isInCall(call), sheetOpen };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !latest.current.inCall || latest.current.sheetOpen) return;
      event.preventDefault();
      useCallUi.getState().set({ minimized: true });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className={`call-screen${remoteVideo ? ' with-video' : ''}`} role="dialog" aria-modal="true" aria-label={t('call.title')} data-call-phase={call.phase}>
      {remoteVideo && <VideoView track={remoteVideo} className="call-remote-video" />}
      <header className="call-head">
        {isInCall(call) ? (
          <button type="button" className="call-round" aria-label={t('call.minimize')} title={t('call.minimize')} onClick={() => ui.set({ minimized: true })}>
            <Icon name="minimize" size={22} />
          </button>
        ) : (
          <span />
        )}
        <div className="call-title">
          <h2>{heading}</h2>
          <p className="call-status" aria-live="polite">{status}</p>
          {call.encrypted && !ended && (call.group ? <KeyPill symbols={null} /> : <KeyPill symbols={symbols} onOpen={() => ui.set({ keyCard: true })} />)}
        </div>
        <span />
      </header>
      <div className="call-centre">
        {call.group && !ringing && !ended ? (
          <GroupGrid call={call} />
        ) : (
          !remoteVideo && (
            <div className={`call-avatar${ringing ? ' pulsing' : ''}`}>
              <Avatar url={chat?.peer?.avatarUrl || chat?.avatarUrl} seed={call.chatId} name={heading} size={160} person={!call.group} />
            </div>
          )
        )}
      </div>
      {localVideo && <VideoView track={localVideo} mirrored className="call-local-video" />}
      <NotesStrip call={call} heading={heading} />
      <Controls call={call} />
      {ui.devices && <DevicesSheet onClose={() => ui.set({ devices: false })} />}
      {ui.keyCard && symbols && <KeyCard symbols={symbols} onClose={() => ui.set({ keyCard: false })} />}
      {ui.adding && <AddPeopleSheet onClose={() => ui.set({ adding: false })} />}
    </div>
  );
}

function ControlButton({ icon, label, onClick, on = false, className = '', disabled = false }: {
  icon: string;
  label: string;
  onClick?: () => void;
  on?: boolean;
  className?: string;
  disabled?: boolean;
}) {
  return (
    <button type="button" className={`call-control ${className}${on ? ' on' : ''}`} aria-label={label} title={label} onClick={onClick} disabled={disabled}>
      <span className="call-control-icon">
        <Icon name={icon} size={26} />
      </span>
      <span className="call-control-label">{label}</span>
    </button>
  );
}

function Controls({ call }: { call: CallState }) {
  const t = useTranslate();
  const ui = useCallUi();
  if (call.phase === 'incoming') {
    return (
      <div className="call-controls">
        <ControlButton icon="phone_off" label={t('call.decline')} className="end" onClick={() => callController.decline()} />
        <ControlButton icon={call.video ? 'video' : 'chat_phone'} label={t('call.accept')} className="accept" onClick={() => callController.accept()} />
      </div>
    );
  }
  if (call.phase === 'ended') {
    return (
      <div className="call-controls">
        <ControlButton icon="phone_off" label={t('call.end')} className="end" disabled />
      </div>
    );
  }
  const requesting = call.videoRequest === 'sent';
  return (
    <div className="call-controls">
      <button
        type="button"
        className={`call-control${!call.micOn ? ' on' : ''}`}
        aria-pressed={!call.micOn}
        aria-label={t(call.micOn ? 'call.mic' : 'call.micOff')}
        title={t(call.micOn ? 'call.mic' : 'call.micOff')}
        onClick={() => callController.toggleMic()}
      >
        <span className="call-control-icon"><Icon name={call.micOn ? 'mic' : 'mic_off'} size={26} /></span>
        <span className="call-control-label">{t(call.micOn ? 'call.mic' : 'call.micOff')}</span>
      </button>
      <button
        type="button"
        className={`call-control${call.cameraOn ? ' on' : ''}`}
        aria-pressed={call.cameraOn}
        aria-label={t(requesting ? 'common.cancel' : 'call.camera')}
        title={t(requesting ? 'common.cancel' : 'call.camera')}
        onClick={() => callController.toggleCamera()}
      >
        <span className="call-control-icon"><Icon name={call.cameraOn ? 'video' : 'video_off'} size={26} /></span>
        <span className="call-control-label">{t(requesting ? 'common.cancel' : 'call.camera')}</span>
      </button>
      <ControlButton icon="headphones" label={t('call.devices')} on={ui.devices} onClick={() => ui.set({ devices: !ui.devices })} />
      {call.phase === 'active' && <ControlButton icon="user_plus" label={t('call.add')} onClick={() => ui.set({ adding: true })} />}
      <ControlButton icon="phone_off" label={t('call.end')} className="end" onClick={() => callController.hangup()} />
    </div>
  );
}

function MiniBar({ call }: { call: CallState }) {
  const t = useTranslate();
  const chat = useChat(call.chatId);
  const heading = useHeading(call);
  const status = useStatus(call);
  void call.tracksVersion;
  const video = call.peerVideoPause !== 'myNetwork' ? callController.currentMedia?.remoteVideo : undefined;
  return (
    <div className="call-mini" role="region" aria-label={t('call.title')}>
      {video && <VideoView track={video} className="call-mini-video" />}
      <button type="button" className="call-mini-expand" aria-label={t('call.expand')} onClick={() => useCallUi.getState().set({ minimized: false })}>
        {!video && <Avatar url={chat?.peer?.avatarUrl || chat?.avatarUrl} seed={call.chatId} name={heading} size={44} person={!call.group} />}
        <span className="call-mini-text">
          <strong>{heading}</strong>
          <span>{status}</span>
        </span>
      </button>
      <button type="button" className={`call-round${!call.micOn ? ' on' : ''}`} aria-pressed={!call.micOn} aria-label={t(call.micOn ? 'call.mic' : 'call.micOff')} onClick={() => callController.toggleMic()}>
        <Icon name={call.micOn ? 'mic' : 'mic_off'} size={20} />
      </button>
      <button type="button" className="call-round end" aria-label={t('call.end')} onClick={() => callController.hangup()}>
        <Icon name="phone_off" size={20} />
      </button>
    </div>
  );
}
