// How a person is named on screen: a small stand-in for the people module of a later change.
// REST bodies may carry the field names in either JSON form, so both are read.
import { formatPhone } from '../format';
import { translate } from '../i18n';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function displayName(user: Record<string, unknown> | null | undefined): string {
  if (!user) return '';
  const username = text(user.username);
  const phone = text(user.phone);
  return (
    text(user.contactName ?? user.contact_name) ||
    text(user.displayName ?? user.display_name) ||
    (username ? `@${username}` : '') ||
    (phone ? formatPhone(phone) : '') ||
    translate('chats.user')
  );
}
