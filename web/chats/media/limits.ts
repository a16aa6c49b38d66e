// Sizes that bound what attachments cost: on the server, in the offline database and in memory.

/** Full files larger than this are shown but never cached; thumbnails always are. */
export const MEDIA_CACHE_FILE_MAX = 15 * 1024 * 1024;
/** All cached ciphertexts together. */
export const MEDIA_CACHE_MAX_BYTES = 300 * 1024 * 1024;
/** The longest side of a thumbnail in pixels (never enlarged). */
export const THUMB_MAX_SIDE = 512;
export const THUMB_JPEG_QUALITY = 0.78;
/** The type every encrypted upload is stored with. */
export const CIPHERTEXT_TYPE = 'application/octet-stream';
/**
 * Decrypted pictures and files shared as object URLs: the least recently asked for are released
 * once they add up to more than this, unless something on the page still shows them.
 */
export const OBJECT_URL_BUDGET = 64 * 1024 * 1024;
