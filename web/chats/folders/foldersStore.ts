// The user's chat folders as the server last said, with the version that orders the answers. The
// last list is kept for the signed-in user, so a start without the server shows her own tabs (and
// another user of the same profile never sees them).
import { create } from 'zustand';
import { SessionStore, userStore } from '../../session';
import { defaultFolders, folderRecord, type Folder } from './folderRules';

const SAVED_KEY = 'folders.last';

/** The signed-in user's store; none without a session (nothing is read or kept then). */
function ownStore() {
  const userId = SessionStore.getSession()?.userId;
  return userId ? userStore(userId) : null;
}

interface FoldersState {
  folders: Folder[];
  version: bigint;
}

export const useFoldersStore = create<FoldersState>()(() => ({ folders: defaultFolders(), version: -1n }));

export const FoldersStore = {
  getState: useFoldersStore.getState,
  subscribe: useFoldersStore.subscribe,

  /**
   * Takes a server list unless an older one: a late reply must not undo a newer push. An equal
   * version replaces the folders too; an empty list means the built-in defaults.
   */
  apply(list: { folders: Folder[]; version: bigint }): void {
    if (list.version < useFoldersStore.getState().version) return;
    const folders = list.folders.length > 0 ? list.folders.map(plainFolder) : defaultFolders();
    useFoldersStore.setState({ folders, version: list.version });
    ownStore()?.setJson(SAVED_KEY, folders);
  },

  /**
   * Before the server's first answer: the list it gave last time. Any answer of the server
   * replaces it (the version stays unknown).
   */
  restoreSaved(): void {
    if (useFoldersStore.getState().version !== -1n) return;
    const saved = ownStore()?.getJson<unknown>(SAVED_KEY);
    if (!Array.isArray(saved) || saved.length === 0) return;
    const folders = saved.map(savedFolder).filter((f): f is Folder => f !== null);
    if (folders.length > 0) useFoldersStore.setState({ folders });
  },
};

/** A folder as stored on this device, read field by field (a damaged entry gives null). */
function savedFolder(value: unknown): Folder | null {
  const v = value as Record<string, unknown> | null;
  if (typeof v !== 'object' || v === null || typeof v.id !== 'string') return null;
  const flag = (name: string) => v[name] === true;
  return folderRecord({
    id: v.id,
    name: typeof v.name === 'string' ? v.name : '',
    contacts: flag('contacts'),
    nonContacts: flag('nonContacts'),
    groups: flag('groups'),
    channels: flag('channels'),
    favorites: flag('favorites'),
    chatIds: Array.isArray(v.chatIds) ? v.chatIds.filter((id): id is string => typeof id === 'string') : [],
  });
}

function plainFolder(folder: Folder): Folder {
  const { id, name, contacts, nonContacts, groups, channels, favorites, chatIds } = folder;
  return { id, name, contacts, nonContacts, groups, channels, favorites, chatIds: [...chatIds] };
}
