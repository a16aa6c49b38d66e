// Folders that older builds kept only in the chat preferences (`ChatPrefs.folders`: the personal
// `prefs` key, or a work account's scoped `prefs.chats`). Read once they are to be moved to the
// server, then emptied through the preferences, so that their next write cannot bring them back.
import { ChatPrefs, getPrefs } from '../prefs/chatPrefs';

export interface LocalFolder {
  id: string;
  name: string;
  chatIds: string[];
  direct: boolean;
  groups: boolean;
  channels: boolean;
}

const asText = (value: unknown) => (typeof value === 'string' ? value : '');

/** The stored local folders; malformed entries are read as far as they make sense. */
export function readLocalFolders(): LocalFolder[] {
  return getPrefs()
    .folders
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === 'object')
    .map((entry) => ({
      id: asText(entry.id),
      name: asText(entry.name),
      chatIds: Array.isArray(entry.chatIds) ? entry.chatIds.filter((id): id is string => typeof id === 'string') : [],
      direct: entry.direct === true,
      groups: entry.groups === true,
      channels: entry.channels === true,
    }))
    .filter((folder) => folder.id !== '');
}

export function clearLocalFolders(): void {
  ChatPrefs.set({ folders: [] });
}
