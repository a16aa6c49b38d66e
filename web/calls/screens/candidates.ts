// People who can be added to a call: the group's members in a group chat, else the user's contacts.
import { ApiClient, ChatMemberListSchema, ContactListSchema, decodeJson, type User } from '../../session';

export async function groupMembers(chatId: string): Promise<User[]> {
  const body = await ApiClient.get(`/v1/groups/${encodeURIComponent(chatId)}/members`);
  return decodeJson(ChatMemberListSchema, body ?? {}).members.flatMap((m) => (m.user ? [m.user] : []));
}

/** Contacts that have an account; the contact's own name wins over the user's. */
export async function contactUsers(): Promise<User[]> {
  const body = await ApiClient.get('/v1/contacts');
  return decodeJson(ContactListSchema, body ?? {}).contacts.flatMap((c) =>
    c.user ? [{ ...c.user, contactName: c.name || c.user.contactName }] : [],
  );
}
