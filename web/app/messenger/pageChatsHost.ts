// What the chat screens show of the areas above them on the signed-in page: the phone's history
// link, the chat preferences, the company's policies and the calls.
import { CallButtons, OngoingCallBanner, startCall } from '../../calls';
import { getPrefs, shouldAutoDownload, type ChatsHost } from '../../chats';
import { PhoneHistory } from '../../e2ee';
import { useBlockForwardToPersonal, useBlockSaveMedia, useShowPhones } from '../../settings';

export const PAGE_CHATS_HOST: ChatsHost = {
  phone: PhoneHistory,
  ctrlEnter: () => getPrefs().ctrlEnter,
  shouldAutoDownload,
  useBlockSaveMedia,
  useBlockForwardToPersonal,
  useShowPhones,
  CallButtons,
  OngoingCallBanner,
  startCall: (chat, video) => void startCall(chat, video),
};
