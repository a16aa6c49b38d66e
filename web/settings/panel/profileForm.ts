// The profile form's rules: what the user typed, compared with the stored user, gives what may be
// saved and exactly which fields change.
import { PhoneVisibility, type User } from '../../session';
import { USERNAME_RULE } from '../../chats';

export type Visibility = 'everyone' | 'contacts' | 'nobody';

export const NAME_MAX = 64;
export const USERNAME_INPUT_MAX = 33;

export function visibilityOf(user: Pick<User, 'phoneVisibility'>): Visibility {
  if (user.phoneVisibility === PhoneVisibility.EVERYONE) return 'everyone';
  if (user.phoneVisibility === PhoneVisibility.NOBODY) return 'nobody';
  return 'contacts';
}

/** As typed: lower case, no white space. */
export const usernameInput = (text: string): string => text.toLowerCase().replace(/\s+/g, '');

/** For checking and saving: trimmed, lower case, one leading "@" dropped. */
export const normalUsername = (text: string): string => text.trim().toLowerCase().replace(/^@/, '');

export interface ProfileDraft {
  name: string;
  username: string;
  visibility: Visibility;
}

export interface ProfileChanges {
  displayName?: string;
  username?: string;
  phoneVisibility?: Visibility;
}

export function usernameValid(draft: ProfileDraft): boolean {
  const username = normalUsername(draft.username);
  return username === '' || USERNAME_RULE.test(username);
}

/** Only the fields that differ; an empty username is never sent (it cannot be removed here). */
export function profileChanges(draft: ProfileDraft, user: Pick<User, 'displayName' | 'username' | 'phoneVisibility'>): ProfileChanges {
  const changes: ProfileChanges = {};
  const name = draft.name.trim();
  const username = normalUsername(draft.username);
  if (name !== user.displayName) changes.displayName = name;
  if (username !== '' && username !== user.username) changes.username = username;
  if (draft.visibility !== visibilityOf(user)) changes.phoneVisibility = draft.visibility;
  return changes;
}
