import { describe, expect, it } from 'vitest';
import { mlsMessageEpoch } from './mlsHeader';

/** version 1, the wire format, the group id behind its length prefix, the epoch, then a body. */
function message(wireFormat: number, lengthPrefix: number[], groupIdLength: number, epoch: number[]): Uint8Array {
  return Uint8Array.from([0, 1, 0, wireFormat, ...lengthPrefix, ...new Array(groupIdLength).fill(7), ...epoch, 9, 9]);
}

const EPOCH_5 = [0, 0, 0, 0, 0, 0, 0, 5];

describe('mlsMessageEpoch', () => {
  it.each([
    ['a private message with a 16-byte group id', message(2, [0x10], 16, EPOCH_5), 5],
    ['a public message', message(1, [0x10], 16, EPOCH_5), 5],
    ['a two-byte length', message(2, [0x40, 0x10], 16, EPOCH_5), 5],
    ['a four-byte length', message(2, [0x80, 0, 0, 0x03], 3, [0, 0, 0, 1, 0, 0, 0, 2]), 2 ** 32 + 2],
    ['a welcome (wire format 3)', message(3, [0x10], 16, EPOCH_5), null],
    ['the reserved length prefix', message(2, [0xc0, 0, 0, 0, 0, 0, 0, 0x10], 16, EPOCH_5), null],
    ['an epoch cut short', message(2, [0x10], 16, EPOCH_5).slice(0, 4 + 1 + 16 + 7), null],
    ['fewer than five bytes', Uint8Array.from([0, 1, 0, 2]), null],
  ])('%s', (_name, bytes, epoch) => {
    expect(mlsMessageEpoch(bytes)).toBe(epoch);
  });
});
