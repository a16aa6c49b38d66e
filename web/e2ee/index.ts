// The encryption area's public face: the page's encryption manager and its status store, the
// phone-history link, what the screens need (banners, the "encrypted" note, chat kinds) and what
// calls need (call secrets).
import { setE2eeManager, setPhoneHistory } from '../session';
import { PhoneHistoryService } from './history/phoneHistory';
import { pageHistoryDeps } from './history/pageHistoryDeps';
import { EncryptionManager } from './manager';
import { pageDeps } from './pageDeps';
import { e2eStart } from './opened';
import { E2eeStatus } from './status';

export { EncryptionManager } from './manager';
export { E2eeStatus, createE2eeStatus, useE2eeDeviceStatus, usePhoneAsk, type DeviceStatus, type HistoryProgress } from './status';
export { CallRefused, type CallSecret, type CallRefusedReason } from './calls';
export { isEncryptableChat, isGroupLike } from './chatKinds';
export { e2eNoteIndex } from './opened';
export { groupIdOf, deviceIdentity, deviceIdOfIdentity } from './identity';
export { mlsMessageEpoch } from './mlsHeader';
export { E2eeBanners } from './E2eeBanners';
export { AttachmentCipher, randomMediaKey, encryptedMediaSize } from './attachments';
export { generateLinkKey, compressLinkKey, saveLinkKey } from './linkKey';

/** The page's one encryption manager. */
export const E2eeManager = new EncryptionManager(pageDeps());

/** The page's one phone-history link. */
export const PhoneHistory = new PhoneHistoryService(pageHistoryDeps(E2eeManager, E2eeStatus));

/** Puts the real manager and the phone link in place of the engine's stand-ins (once, before the engine starts). */
export function installE2eeManager(): void {
  setE2eeManager(E2eeManager);
  setPhoneHistory(PhoneHistory);
}

/** Where the chat's encryption starts for the conversation's note: a seq, null (from the visible start) or undefined (no note). */
export function useE2eStart(chatId: string): number | null | undefined {
  const phoneFrom = E2eeStatus.use((s) => s.phoneFrom[chatId]);
  const encryptedFrom = E2eeStatus.use((s) => s.encryptedFrom[chatId]);
  return e2eStart(phoneFrom, encryptedFrom);
}

