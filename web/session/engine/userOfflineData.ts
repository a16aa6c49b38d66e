// What one user kept in the account's offline database and local storage: her snapshot, her queue
// of unsent messages, her cached attachments, her drafts and deleted-for-me list. Her sign-out (or
// the server's revocation of her session) erases these, and nothing of the other users of the
// profile, who find theirs when they come back.
import { MEDIA_STORE, OfflineDb, SNAP_STORE, prefixRange, removeUserKeys, userRecordPrefix } from '../storage';
import { DraftStore } from './draftStore';
import { outboxKey } from './outboxStore';
import { legacySnapshotOf } from './offlineSnapshot';
import { LEGACY_HEAD_KEY } from './snapshotRecords';
import { clearHidden } from './timelineStore';

/** Erases `userId`'s data from the active account's offline database and local storage. */
export async function eraseUserData(userId: string): Promise<void> {
  if (!userId) return;
  // The page's memory first: it may hold her drafts and list while the keys go.
  DraftStore.clearDrafts(userId);
  clearHidden(userId);
  removeUserKeys(userId);
  const legacy = await legacySnapshotOf(userId);
  const own = prefixRange(userRecordPrefix(userId));
  await OfflineDb.write([SNAP_STORE, MEDIA_STORE], (ops) => {
    ops.del(SNAP_STORE, own);
    ops.del(MEDIA_STORE, own);
    // The queue as one array (earlier versions) and one record per message; the colon keeps a
    // user whose id begins with hers out of it.
    ops.del(SNAP_STORE, outboxKey(userId));
    ops.del(SNAP_STORE, prefixRange(`${outboxKey(userId)}:`));
    if (legacy.head !== undefined) ops.del(SNAP_STORE, LEGACY_HEAD_KEY);
    for (const [key] of legacy.timelines) ops.del(SNAP_STORE, key);
  });
}
