import { describe, expect, it } from 'vitest';
import { keyPackageOwner } from './keyPackageOwner';

const vector = (bytes: number[]) => [bytes.length, ...bytes]; // lengths below 64 take one byte
const identity = [...new TextEncoder().encode('u1/d1')];
const signatureKey = new Array(32).fill(5);

/** version, cipher suite, init key, encryption key, signature key, credential type, identity, then the rest of the package. */
function keyPackage(credentialType: number): Uint8Array {
  const head = [0, 1, 0, 1, ...vector(new Array(32).fill(1)), ...vector(new Array(32).fill(2)), ...vector(signatureKey)];
  return Uint8Array.from([...head, 0, credentialType, ...vector(identity), 9, 9, 9]);
}

describe('keyPackageOwner', () => {
  it('reads the basic credential and the leaf signature key', () => {
    expect(keyPackageOwner(keyPackage(1))).toEqual({ identity: Uint8Array.from(identity), signatureKey: Uint8Array.from(signatureKey) });
  });

  it.each([
    ['another credential type', keyPackage(2)],
    ['a package cut inside the identity', keyPackage(1).slice(0, 4 + 33 * 3 + 2 + 3)],
    ['a package cut inside the init key', keyPackage(1).slice(0, 10)],
    ['nothing', new Uint8Array(0)],
  ])('%s reads as nobody', (_name, bytes) => {
    expect(keyPackageOwner(bytes)).toBeNull();
  });
});
