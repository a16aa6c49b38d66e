// Keys per participant for the media library's frame encryption: 16 key indexes each, no
// ratcheting, and a key is never given up after decryption failures.
import { BaseKeyProvider } from 'livekit-client';
import { KEYRING_SIZE } from './CallKeys';

export class CallKeyProvider extends BaseKeyProvider {
  constructor() {
    super({ sharedKey: false, ratchetWindowSize: 0, failureTolerance: -1, keyringSize: KEYRING_SIZE });
  }

  /** Installs 32 bytes of key material for a participant at a key index (which becomes its current one). */
  async set(identity: string, index: number, keyBytes: Uint8Array): Promise<void> {
    const material = await crypto.subtle.importKey('raw', new Uint8Array(keyBytes), 'PBKDF2', false, ['deriveBits', 'deriveKey']);
    this.onSetEncryptionKey(material, identity, index);
  }
}
