// The one entry for placing or joining a call, used by every call button.
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import { ChatType, type Chat } from '../../session';
import { CallError } from '../controller/callErrors';
import { MAX_GROUP_CALL } from '../controller/callState';
import { callsSupported } from '../controller/capabilities';
import { callController } from '../controller/pageCallController';
import { useCallUi } from './callUiStore';
import { isGroupChat } from './names';

/** Personal and business chats with someone else, groups and call chats; never channels. */
export function canCall(chat: Chat, myUserId: string | undefined): boolean {
  if (chat.type === ChatType.DIRECT || chat.type === ChatType.BUSINESS) return !!chat.peer?.id && chat.peer.id !== myUserId;
  return chat.type === ChatType.GROUP || chat.type === ChatType.CALL;
}

export async function startCall(chat: Chat, video: boolean, existingCallId?: string): Promise<void> {
  const state = callController.state;
  if (state.phase !== 'idle') {
    if (state.chatId === chat.id) useCallUi.getState().set({ minimized: false });
    else showToast(translate('call.alreadyInCall'));
    return;
  }
  if (!callsSupported()) {
    showToast(translate('call.unsupported'));
    return;
  }
  const group = isGroupChat(chat);
  if (group && chat.memberCount > MAX_GROUP_CALL && !existingCallId) {
    showToast(translate('call.groupTooBig'));
    return;
  }
  try {
    if (group && existingCallId) await callController.join(chat.id, existingCallId, video);
    else await callController.call(chat.id, { video, group });
  } catch (error) {
    showToast(error instanceof CallError ? error.message : translate('call.startFailed'));
  }
}
