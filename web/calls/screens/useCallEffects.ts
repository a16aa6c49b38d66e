// The call effects of the messenger page: the controller and the active calls live as long as the
// page; the ringing tones follow the call; an incoming call flashes the title and, on a hidden
// page, shows a notification; leaving the page during a call asks first and hangs up.
import { useEffect } from 'react';
import { translate } from '../../core/i18n';
import { chatTitle } from '../../chats';
import { ChatsStore, myUserId } from '../../session';
import { startActiveCalls, stopActiveCalls } from '../controller/activeCalls';
import { isInCall, useCallState } from '../controller/callState';
import { callController } from '../controller/pageCallController';
import { playRing, unlockAudioOnGesture } from '../tones/playRing';
import { useCallUi } from './callUiStore';
import { flashTitle, notifyIncoming } from './incomingCall';
import { ringKind } from './statusLine';

function incomingText(group: boolean, video: boolean): string {
  if (group) return translate(video ? 'call.groupIncomingVideo' : 'call.groupIncoming');
  return translate(video ? 'call.incomingVideo' : 'call.incoming');
}

export function useCallEffects(): void {
  useEffect(() => {
    callController.start();
    startActiveCalls();
    const disarm = unlockAudioOnGesture();
    return () => {
      disarm();
      callController.stop();
      stopActiveCalls();
      playRing('none');
    };
  }, []);

  const ring = useCallState(ringKind);
  useEffect(() => playRing(ring), [ring]);

  const incomingId = useCallState((s) => (s.phase === 'incoming' ? s.callId : ''));
  useEffect(() => {
    if (!incomingId) return;
    const s = callController.state;
    const body = incomingText(s.group, s.video);
    const chat = ChatsStore.getChat(s.chatId);
    const title = chat ? chatTitle(chat, myUserId()) : translate('call.title');
    const notification = notifyIncoming(incomingId, title, body, () => useCallUi.getState().set({ minimized: false }));
    const stopFlash = flashTitle(`📞 ${body}`);
    return () => {
      stopFlash();
      notification?.close?.();
    };
  }, [incomingId]);

  const inCall = useCallState(isInCall);
  useEffect(() => {
    if (!inCall) return;
    const warn = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = translate('call.leaveWarning');
      return event.returnValue;
    };
    const leave = () => callController.leavePage();
    window.addEventListener('beforeunload', warn);
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('beforeunload', warn);
      window.removeEventListener('pagehide', leave);
    };
  }, [inCall]);
}
