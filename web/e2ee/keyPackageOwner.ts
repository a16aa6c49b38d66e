// Whose a key package says it is, read from its cleartext: an RFC 9420 KeyPackage starts with the
// version, the cipher suite and the init key, then its leaf node with the encryption key, the
// signature key and the credential. The module verifies the package's signatures with that same
// signature key when it adds the package, so checking these two fields binds the whole package.
import { readVarint } from './mlsHeader';

const BASIC_CREDENTIAL = 1;

export interface KeyPackageOwner {
  /** The basic credential's identity (`<userId>/<deviceId>` for this service). */
  identity: Uint8Array;
  signatureKey: Uint8Array;
}

/** The identity and signature key of a serialized key package; null when it cannot be read or its credential is not basic. */
export function keyPackageOwner(bytes: Uint8Array): KeyPackageOwner | null {
  let at = 4; // version, cipher suite
  const vector = (): Uint8Array | null => {
    const length = readVarint(bytes, at);
    if (!length || length.next + length.value > bytes.length) return null;
    at = length.next + length.value;
    return bytes.subarray(length.next, at);
  };
  if (bytes.length < at) return null;
  if (!vector() || !vector()) return null; // init key, encryption key
  const signatureKey = vector();
  if (!signatureKey || at + 2 > bytes.length) return null;
  const credentialType = (bytes[at] << 8) | bytes[at + 1];
  at += 2;
  if (credentialType !== BASIC_CREDENTIAL) return null;
  const identity = vector();
  return identity ? { identity: identity.slice(), signatureKey: signatureKey.slice() } : null;
}
