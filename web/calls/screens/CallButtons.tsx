// The voice and video buttons of a chat header, and the banner of a group call running in the chat.
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { useMyUserId, type Chat } from '../../session';
import { joinedCount, useActiveCall } from '../controller/activeCalls';
import { useCallState } from '../controller/callState';
import { canCall, startCall } from './startCall';

export function CallButtons({ chat }: { chat: Chat }) {
  const t = useTranslate();
  const me = useMyUserId();
  const running = useActiveCall(chat.id);
  if (!canCall(chat, me)) return null;
  return (
    <>
      <button
        type="button"
        className="icon-btn call-button"
        title={t('chat.call')}
        aria-label={t('chat.call')}
        data-call-button="voice"
        onClick={() => void startCall(chat, false, running?.callId)}
      >
        <Icon name="chat_phone" size={20} />
      </button>
      <button
        type="button"
        className="icon-btn call-button"
        title={t('chat.videoCall')}
        aria-label={t('chat.videoCall')}
        data-call-button="video"
        onClick={() => void startCall(chat, true, running?.callId)}
      >
        <Icon name="chat_video" size={20} />
      </button>
    </>
  );
}

export function OngoingCallBanner({ chat }: { chat: Chat }) {
  const t = useTranslate();
  const running = useActiveCall(chat.id);
  const currentCallId = useCallState((s) => s.callId);
  if (!running || running.callId === currentCallId) return null;
  return (
    <div className="call-banner" role="region" aria-label={t(running.video ? 'call.ongoingVideo' : 'call.ongoing')}>
      <Icon name={running.video ? 'video' : 'chat_phone'} size={20} />
      <div className="call-banner-text">
        <strong>{t(running.video ? 'call.ongoingVideo' : 'call.ongoing')}</strong>
        <span>{t('call.participants', { count: joinedCount(running) })}</span>
      </div>
      <button type="button" className="call-banner-join" onClick={() => void startCall(chat, running.video, running.callId)}>
        {t('call.join')}
      </button>
    </div>
  );
}
