// The binding of a message from the phone to the server's row at its seq.
import { create } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { ContentType, MessageSchema } from '../../session';
import { importedFitsRow } from './binding';

const imported = create(MessageSchema, { chatId: 'c', seq: 7n, senderId: 'bakyt', contentType: ContentType.TEXT });
const row = (init: object) => create(MessageSchema, { chatId: 'c', seq: 7n, senderId: 'bakyt', contentType: ContentType.MLS, ...init });

describe('a message from the phone stands for the server row', () => {
  it.each([
    ['an encrypted message of the same sender', row({}), true],
    ['a row of another sender (a forged sender)', row({ senderId: 'cholpon' }), false],
    ['a plaintext row', row({ contentType: ContentType.TEXT }), false],
    ['a group change', row({ contentType: ContentType.MLS_COMMIT }), false],
    ['an encrypted side entry of the same sender', row({ targetSeq: 3n }), false],
  ])('%s: %s', (_, serverRow, fits) => {
    expect(importedFitsRow(imported, serverRow)).toBe(fits);
  });
});
