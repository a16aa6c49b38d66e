// Whose data the account's storage holds. Drafts, the deleted-for-me list, the last open chat and
// the legacy local folders are kept per account, not per user, and a sign-out that keeps the data
// (a refused refresh token the server did not call revoked) leaves them for the same user's return.
// When a different user signs in on the account, each of those stores forgets the other user's
// data, in storage and in the page's memory. The user is kept under the scoped key `owner`.
import { ScopedStore } from '../storage';

const OWNER_KEY = 'owner';

/** `storage` false: another tab has already cleared storage; only the page's memory is stale. */
export type ForgetOtherUser = (storage: boolean) => void;

const forgetters = new Set<ForgetOtherUser>();
/** The user whose data this page's memory holds, once known. */
let pageUser: string | null = null;

/** Registers a store's way of forgetting the previous user's data. */
export function onOtherUser(forget: ForgetOtherUser): () => void {
  forgetters.add(forget);
  return () => void forgetters.delete(forget);
}

/**
 * `userId` is signed in on the account now. `adopt`: at page load, a session stored before owners
 * were recorded owns what is stored; at a sign-in an unrecorded owner is nobody's, so it goes.
 */
export function claimProfile(userId: string, { adopt = false }: { adopt?: boolean } = {}): void {
  if (!userId) return;
  const owner = ScopedStore.get(OWNER_KEY);
  const storageOther = owner !== userId && !(adopt && owner === null);
  const memoryOther = pageUser !== null && pageUser !== userId;
  if (storageOther || memoryOther) for (const forget of [...forgetters]) forget(storageOther);
  if (owner !== userId) ScopedStore.set(OWNER_KEY, userId);
  pageUser = userId;
}
