// Folder calls on the server; every answer is the whole folder list, applied to the store.
import { toJson } from '@bufbuild/protobuf';
import { ApiClient, ChatFolderSchema, ChatFoldersSchema, decodeJson, type ChatFolders } from '../../session';
import type { Folder } from './folderRules';
import { FoldersStore } from './foldersStore';
import { migrateLocalFolders } from './migrateLocalFolders';

const FOLDERS_PATH = '/v1/chat-folders';

function applied(body: unknown): ChatFolders {
  const list = decodeJson(ChatFoldersSchema, body ?? {});
  FoldersStore.apply(list);
  return list;
}

/** The protocol-buffers JSON form of a folder: camelCase names, false and empty fields left out. */
export function folderJson(folder: Folder): Record<string, unknown> {
  return toJson(ChatFolderSchema, { $typeName: 'messenger.v1.ChatFolder', ...folder }) as Record<string, unknown>;
}

export async function loadFolders(): Promise<ChatFolders> {
  const list = applied(await ApiClient.get(FOLDERS_PATH));
  await migrateLocalFolders(saveFolder);
  return list;
}

export async function saveFolder(folder: Folder): Promise<ChatFolders> {
  return applied(await ApiClient.put(`${FOLDERS_PATH}/${encodeURIComponent(folder.id)}`, folderJson(folder)));
}

export async function deleteFolder(folderId: string): Promise<ChatFolders> {
  return applied(await ApiClient.delete(`${FOLDERS_PATH}/${encodeURIComponent(folderId)}`));
}

/** All folder ids, built-ins included, in the new order. */
export async function reorderFolders(ids: string[]): Promise<ChatFolders> {
  return applied(await ApiClient.put(`${FOLDERS_PATH}/order`, { ids }));
}
