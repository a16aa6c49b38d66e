// What the company's policies change on screen: saving media, forwarding and copying, and phone
// numbers in the directory. Each hook answers for the active work account (the personal account
// has no policies; a work account whose policies are not known yet has the strictest).
import { usePolicies } from './workInfo';

export const useBlockSaveMedia = (): boolean => usePolicies()?.blockSaveMedia === true;

export const useBlockForwardToPersonal = (): boolean => usePolicies()?.blockForwardToPersonal === true;

export const useShowPhones = (): boolean => usePolicies()?.showPhones !== false;

// The explanations and the blocked controls themselves are the message screens' own.
export { toastSaveBlocked, toastCopyBlocked, BLOCKED_BUTTON_PROPS, onBlockedMiddleClick } from '../../chats/messages/savePolicy';
