// The user's chat folders as the server last said, with the version that orders the answers.
import { create } from 'zustand';
import { defaultFolders, type Folder } from './folderRules';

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
  },
};

function plainFolder(folder: Folder): Folder {
  const { id, name, contacts, nonContacts, groups, channels, favorites, chatIds } = folder;
  return { id, name, contacts, nonContacts, groups, channels, favorites, chatIds: [...chatIds] };
}
