// Which timeline rows say that a chat's members changed: the server's SYSTEM rows of a member
// added, removed, leaving or joining by an invite.
import { memberDelta, type Message } from '../session';

export function changesMembers(row: Message): boolean {
  return memberDelta(row) !== 0;
}
