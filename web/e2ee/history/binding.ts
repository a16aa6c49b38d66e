// Whether a message from the phone may stand for the server's row at its seq. Anyone who learnt
// the link's public key (the server among them) can make a history part, so an imported message
// counts only where the server's row is an encrypted message of the same sender, on the same
// target when it is a side entry. One that does not fit is dropped when the row arrives, and the
// row is dealt with as if nothing had been imported for it.
import { ContentType, type Message } from '../../session';

export function importedFitsRow(imported: Message, row: Message): boolean {
  return row.contentType === ContentType.MLS && imported.senderId === row.senderId && imported.targetSeq === row.targetSeq;
}
