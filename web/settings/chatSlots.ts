// What the conversation screens take from the settings: the send key, the automatic-download rule
// and the company's policies on saving and forwarding.
import { provideSlots } from '../chats';
import { getPrefs, shouldAutoDownload } from './prefs/chatPrefs';
import { useBlockForwardToPersonal, useBlockSaveMedia } from './work/policies';

export function installChatPreferences(): void {
  provideSlots({
    ctrlEnter: () => getPrefs().ctrlEnter,
    shouldAutoDownload,
    useBlockSaveMedia,
    useBlockForwardToPersonal,
  });
}
