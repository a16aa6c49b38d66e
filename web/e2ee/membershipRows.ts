// Which timeline rows say that a chat's members changed: the server's SYSTEM rows of a member
// added, removed, leaving or joining by an invite.
import { ContentType, type Message } from '../session';

const MEMBER_EVENTS = new Set(['member_added', 'member_removed', 'member_left', 'member_joined']);
const decoder = new TextDecoder();

export function changesMembers(row: Message): boolean {
  if (row.contentType !== ContentType.SYSTEM) return false;
  try {
    const event = (JSON.parse(decoder.decode(row.content)) as { event?: unknown } | null)?.event;
    return typeof event === 'string' && MEMBER_EVENTS.has(event);
  } catch {
    return false;
  }
}
