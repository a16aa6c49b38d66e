// One browser profile may serve several people in turn, so what a user leaves on the computer is
// kept under her user id: local-storage keys under `u.<user>.` (inside the account's scope) and
// offline-database records under `u:<user>:`. Another user's sign-in or sign-out never touches them;
// her own sign-out removes them.
import { KEY_PREFIX, mappedStore, type KeyValueApi } from '../../core/storage/keyValueStore';
import { removeKeysWithPrefix, scopedKey } from './accounts';
import { userSegment } from './userSegment';

export { userSegment };

/** The logical key (before the account's scope) of `key` kept for `userId`. */
export function userKey(userId: string, key: string): string {
  return `u.${userSegment(userId)}.${key}`;
}

/** The key-value store of one user of the active account. */
export function userStore(userId: string): KeyValueApi {
  return mappedStore((key) => scopedKey(userKey(userId, key)));
}

/** Removes every local-storage key of `userId` in the active account. */
export function removeUserKeys(userId: string): void {
  removeKeysWithPrefix(KEY_PREFIX + scopedKey(userKey(userId, '')));
}

/** The prefix of `userId`'s records in the offline database. */
export function userRecordPrefix(userId: string): string {
  return `u:${userSegment(userId)}:`;
}
