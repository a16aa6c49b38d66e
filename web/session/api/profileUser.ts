// Whose data the page holds. One profile may serve several people in turn: each user's drafts,
// deleted-for-me list, call-log mark, last open chat and legacy local folders are kept under her
// own keys (`userStore`), so a sign-in of another user neither shows nor erases them; the page's
// memory alone is forgotten when its user changes. The account's last signed-in user is kept under
// the scoped key `owner`.
//
// Earlier versions kept these per account (`draft.<chatId>`, `hidden`, `calls.seenAt`, and the chat
// preferences' own fields); they belong to the user recorded in `owner` and move under her keys at
// the first sign-in that finds them. Unkeyed data without a recorded owner is nobody's, unless the
// session stored with it is read at page load (it was stored before owners were recorded).
import { KEY_PREFIX, ScopedStore, scopedKey, userKey } from '../storage';

const OWNER_KEY = 'owner';
/** The per-account keys that earlier versions kept one user's data under. */
const LEGACY_USER_KEYS = { prefixes: ['draft.'], exact: ['hidden', 'calls.seenAt'] } as const;

/** `storage` false: another tab has already cleared storage; only the page's memory is stale. */
export type ForgetOtherUser = (storage: boolean) => void;

const forgetters = new Set<ForgetOtherUser>();
/** Movers of what earlier versions kept per account in a store's own format (see `onLegacyUserData`). */
const movers = new Set<(owner: string | null) => void>();
/** The user whose data this page's memory holds, once known. */
let pageUser: string | null = null;

/** The user whose session this page had last (null before any). */
export function pageUserId(): string | null {
  return pageUser;
}

/**
 * Registers a store's way of moving what an earlier version kept per account under its owner's
 * keys (null owner: nobody's, it goes). Called at every sign-in, before the new user is recorded.
 */
export function onLegacyUserData(move: (owner: string | null) => void): () => void {
  movers.add(move);
  return () => void movers.delete(move);
}

/** Registers a store's way of forgetting the previous user's data. */
export function onOtherUser(forget: ForgetOtherUser): () => void {
  forgetters.add(forget);
  return () => void forgetters.delete(forget);
}

function isLegacyUserKey(logical: string): boolean {
  return LEGACY_USER_KEYS.prefixes.some((prefix) => logical.startsWith(prefix)) || (LEGACY_USER_KEYS.exact as readonly string[]).includes(logical);
}

/** Moves what earlier versions kept unkeyed under `owner`'s keys; null owner: removes it. */
function moveLegacyUserKeys(owner: string | null): void {
  const accountPrefix = KEY_PREFIX + scopedKey('');
  try {
    const storage = globalThis.localStorage;
    const legacy: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key?.startsWith(accountPrefix) && isLegacyUserKey(key.slice(accountPrefix.length))) legacy.push(key);
    }
    for (const key of legacy) {
      const value = storage.getItem(key);
      const target = owner === null ? null : KEY_PREFIX + scopedKey(userKey(owner, key.slice(accountPrefix.length)));
      // What the owner stored under her own key since is newer than the unkeyed copy.
      if (target !== null && value !== null && storage.getItem(target) === null) storage.setItem(target, value);
      storage.removeItem(key);
    }
  } catch {
    // storage unavailable or full: the unkeyed data stays where it is, read by nobody
  }
}

/**
 * `userId` is signed in on the account now. `adopt`: at page load, a session stored before owners
 * were recorded owns the unkeyed data stored with it.
 */
export function claimProfile(userId: string, { adopt = false }: { adopt?: boolean } = {}): void {
  if (!userId) return;
  const owner = ScopedStore.get(OWNER_KEY);
  const legacyOwner = owner ?? (adopt ? userId : null);
  moveLegacyUserKeys(legacyOwner);
  for (const move of [...movers]) move(legacyOwner);
  const storageOther = owner !== userId && !(adopt && owner === null);
  const memoryOther = pageUser !== null && pageUser !== userId;
  if (storageOther || memoryOther) for (const forget of [...forgetters]) forget(storageOther);
  if (owner !== userId) ScopedStore.set(OWNER_KEY, userId);
  pageUser = userId;
}
