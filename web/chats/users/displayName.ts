// How a person is named on screen, and the short handle line under the name.
import { formatPhone } from '../../core/format';
import { translate } from '../../core/i18n';
import type { User } from '../../session';

/** The fields of a `User` that naming reads. */
export type NamedUser = Partial<Pick<User, 'contactName' | 'displayName' | 'username' | 'phone'>>;

/** The user's own contact name first, then the person's name, handle, phone, and a generic word last. */
export function displayName(user: NamedUser | null | undefined): string {
  if (!user) return '';
  return (
    user.contactName ||
    user.displayName ||
    (user.username ? `@${user.username}` : '') ||
    (user.phone ? formatPhone(user.phone) : '') ||
    translate('chats.user')
  );
}

/** "@username", else the formatted phone, else nothing. */
export function userHandle(user: NamedUser | null | undefined): string {
  if (user?.username) return `@${user.username}`;
  if (user?.phone) return formatPhone(user.phone);
  return '';
}
