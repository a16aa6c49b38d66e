// Folders that older builds kept only in the chat preferences (`folders` of the personal `prefs`
// key, or of a work account's scoped `prefs.chats`). Read once they are to be moved to the server,
// then emptied; every other preference field is kept as it is.
import { ACTIVE_ACCOUNT, KeyValueStore, ScopedStore } from '../../session';

export interface LocalFolder {
  id: string;
  name: string;
  chatIds: string[];
  direct: boolean;
  groups: boolean;
  channels: boolean;
}

type Prefs = Record<string, unknown>;

function where() {
  return ACTIVE_ACCOUNT.work ? { store: ScopedStore, key: 'prefs.chats' } : { store: KeyValueStore, key: 'prefs' };
}

function readPrefs(): Prefs {
  const { store, key } = where();
  const prefs = store.getJson<Prefs>(key);
  return prefs && typeof prefs === 'object' && !Array.isArray(prefs) ? prefs : {};
}

const asText = (value: unknown) => (typeof value === 'string' ? value : '');

/** The stored local folders; malformed entries are read as far as they make sense. */
export function readLocalFolders(): LocalFolder[] {
  const list = readPrefs().folders;
  if (!Array.isArray(list)) return [];
  return list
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
  const { store, key } = where();
  const prefs = readPrefs();
  if (!Array.isArray(prefs.folders) || prefs.folders.length === 0) return;
  store.setJson(key, { ...prefs, folders: [] });
}
