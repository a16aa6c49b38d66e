// The attachment cipher for the rest of the page (files, thumbnails and phone-history parts).
export { AttachmentCipher, MEDIA_CHUNK, MEDIA_TAG, encryptedMediaSize, randomMediaKey, type Bytes } from './attachmentCipher';
