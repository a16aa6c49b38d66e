// What the company's policies change on screen: saving media, forwarding and copying, and phone
// numbers in the directory. Each hook answers for the active work account (the personal account
// has no policies).
import { useWorkInfoStore } from './workInfo';

export const useBlockSaveMedia = (): boolean => useWorkInfoStore((state) => state.info?.policies.blockSaveMedia === true);

export const useBlockForwardToPersonal = (): boolean =>
  useWorkInfoStore((state) => state.info?.policies.blockForwardToPersonal === true);

export const useShowPhones = (): boolean => useWorkInfoStore((state) => state.info?.policies.showPhones !== false);

// The explanations and the blocked controls themselves are the message screens' own.
export { toastSaveBlocked, toastCopyBlocked, BLOCKED_BUTTON_PROPS, onBlockedMiddleClick } from '../../chats/messages/savePolicy';
