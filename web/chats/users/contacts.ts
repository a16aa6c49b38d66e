// Contacts as the pickers show them, and the contacts screen's filter.
import { UserKind, type Contact, type User } from '../../session';
import { displayName } from './displayName';

/** A contact as its user, named as the user saved them. */
export function contactUser(contact: Contact & { user: User }): User {
  return { ...contact.user, contactName: contact.name || contact.user.contactName };
}

/** The picker's local list: contacts whose name holds the lower-cased query, all for an empty one. */
export function filterPickerContacts(users: User[], query: string): User[] {
  const needle = query.toLowerCase();
  return users.filter((user) => displayName(user).toLowerCase().includes(needle));
}

/** People who can be picked: not excluded, not organisations. */
export function pickable(users: User[], exclude: readonly string[]): User[] {
  return users.filter((user) => !exclude.includes(user.id) && user.kind !== UserKind.ORGANIZATION);
}

/** The contacts screen's filter: by name, or by the digits of the text inside the phone. */
export function filterContacts<T extends Pick<Contact, 'name' | 'phone'>>(contacts: T[], text: string): T[] {
  const needle = text.trim().toLowerCase();
  if (needle === '') return contacts;
  const digits = needle.replace(/\D/g, '');
  return contacts.filter(
    (contact) => contact.name.toLowerCase().includes(needle) || (digits !== '' && contact.phone.replace(/\D/g, '').includes(digits)),
  );
}
