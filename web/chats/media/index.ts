// Attachment transfer: uploads for the send pipeline, downloads and decryption for the screens, the
// offline media cache and the object URLs the page shares. `startMediaTransfer` plugs it in.
import { setUploads } from '../../session';
import { provideMediaTransfer } from '../messages/mediaTransfer';
import {
  fetchFromPhone,
  fetchPlainFromPhone,
  loadAttachment,
  objectUrls,
  refreshLinks,
  resetDownloads,
} from './downloads';
import { isExpired, isNotOnPhone } from './errors';
import { uploadEncrypted } from './uploads';

export { AttachmentExpired, NotOnPhone, isExpired, isNotOnPhone } from './errors';
export { fetchAttachment, fetchMediaBytes, fetchFromPhone, fetchPlainFromPhone, loadAttachment, refreshLinks } from './downloads';
export { uploadEncrypted } from './uploads';
export { probeMedia, probeSize, type MediaProbe } from './probeMedia';
export { makeThumbnail, thumbnailSize } from './thumbnail';
export { safeMediaType } from './safeMediaType';
export { MediaCache } from './mediaCache';
export { setMediaCipher, type MediaCipher } from './mediaCipher';
export { collectSharedMedia, type SharedMedia, type SharedAttachment } from './sharedMedia';
export * from './limits';

/** Installs the transfer for the signed-in page; the returned stop releases what it holds. */
export function startMediaTransfer(): () => void {
  provideMediaTransfer({
    refreshLinks,
    loadAttachment,
    fetchFromPhone,
    fetchPlainFromPhone,
    isExpired,
    isNotOnPhone,
    hold: (url) => objectUrls.hold(url),
  });
  setUploads({ encrypted: uploadEncrypted });
  return () => {
    provideMediaTransfer(null);
    resetDownloads();
  };
}
