// Rows a lying server writes, built the way a real server could build them, for tests that check
// what a client believes of its server.

/**
 * The bytes of an MLS private message that names the chat's real group at epoch 0 and carries
 * nothing that opens: a row the server makes up so that its header says "sent before you joined".
 */
export function forgedEarlyContent(chatId: string): Uint8Array {
  const groupId = Buffer.from(chatId.replace(/-/g, ''), 'hex');
  // Version 1 (mls10), wire format 2 (private message), the group id with its one-byte length, epoch 0.
  const header = Buffer.concat([Buffer.from([0, 1, 0, 2, groupId.length]), groupId, Buffer.alloc(8)]);
  return new Uint8Array(Buffer.concat([header, Buffer.from('sealed by nobody')]));
}
