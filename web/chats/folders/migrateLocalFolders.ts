// Moves the folders of older builds from the local preferences to the server, once.
import { customFolderCount, folderRecord, isEmptyFolderRule, FOLDER_NAME_MAX, MAX_FOLDERS, type Folder } from './folderRules';
import { FoldersStore } from './foldersStore';
import { clearLocalFolders, readLocalFolders, type LocalFolder } from './localFolders';

export function localToFolder(local: LocalFolder): Folder {
  return folderRecord({
    id: local.id,
    name: local.name.trim().slice(0, FOLDER_NAME_MAX),
    chatIds: local.chatIds,
    contacts: local.direct,
    nonContacts: local.direct,
    groups: local.groups,
    channels: local.channels,
  });
}

/**
 * Saves each usable local folder while the server holds fewer than the limit; a failed save ends
 * the run and keeps the local list for the next load. Folders over the limit are dropped.
 */
export async function migrateLocalFolders(save: (folder: Folder) => Promise<unknown>): Promise<void> {
  const locals = readLocalFolders();
  if (locals.length === 0) return;
  for (const local of locals) {
    const folder = localToFolder(local);
    if (folder.name === '' || isEmptyFolderRule(folder)) continue;
    if (customFolderCount(FoldersStore.getState().folders) >= MAX_FOLDERS) break;
    try {
      await save(folder);
    } catch {
      return;
    }
  }
  clearLocalFolders();
}
