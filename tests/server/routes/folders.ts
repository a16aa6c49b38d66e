// Chat folders per user with a version that grows with every change; every change answers the
// whole list and pushes it to the user's sockets.
import { fromJson, toJson, type JsonValue } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { userWorldOf, type StoredFolder } from '../userWorld';
import { ChatFolderSchema, ChatFoldersSchema } from '../wire';

const BUILTIN = new Set(['unread', 'groups']);
const MAX_CUSTOM = 10;
const NAME_MAX = 24;

export default function register({ route, state, realtime }: RouteApi): void {
  const world = userWorldOf(state);

  const answer = (userId: string) => {
    const entry = world.foldersOf(userId);
    return toJson(ChatFoldersSchema, {
      $typeName: 'messenger.v1.ChatFolders',
      folders: entry.folders.map((f) => ({ $typeName: 'messenger.v1.ChatFolder' as const, ...f })),
      version: BigInt(entry.version),
    });
  };

  /** Bumps the version, pushes the new list and answers it. */
  const changed = (userId: string) => {
    const entry = world.foldersOf(userId);
    entry.version += 1;
    realtime.push([userId], { case: 'chatFolders', value: fromJson(ChatFoldersSchema, answer(userId) as JsonValue) });
    return json(200, answer(userId));
  };

  /** A list that has been changed starts from the built-ins, so they keep a place in the order. */
  const started = (userId: string) => {
    const entry = world.foldersOf(userId);
    if (entry.folders.length === 0) entry.folders = [...BUILTIN].map((id) => blank(id));
    return entry;
  };

  route('GET', '/v1/chat-folders', ({ session }) => json(200, answer(session!.userId)));

  route('PUT', '/v1/chat-folders/order', ({ session, body }) => {
    const ids = (body as { ids?: unknown } | undefined)?.ids;
    const entry = started(session!.userId);
    if (!Array.isArray(ids) || ids.length !== entry.folders.length || !entry.folders.every((f) => ids.includes(f.id))) {
      return apiError(400, 'invalid_argument', 'ids must list every folder once');
    }
    entry.folders = ids.map((id) => entry.folders.find((f) => f.id === id)!);
    return changed(session!.userId);
  });

  route('PUT', '/v1/chat-folders/:folderId', ({ session, params, body }) => {
    let folder: StoredFolder;
    try {
      const { $typeName: _t, $unknown: _u, ...rest } = fromJson(ChatFolderSchema, (body ?? {}) as JsonValue);
      folder = rest;
    } catch (error) {
      return apiError(400, 'invalid_argument', String(error));
    }
    if (folder.id !== params.folderId || BUILTIN.has(folder.id)) return apiError(400, 'invalid_argument', 'id');
    folder.name = folder.name.trim();
    if (folder.name === '' || [...folder.name].length > NAME_MAX) return apiError(400, 'invalid_argument', 'name');
    const entry = started(session!.userId);
    const index = entry.folders.findIndex((f) => f.id === folder.id);
    if (index >= 0) entry.folders[index] = folder;
    else if (entry.folders.filter((f) => !BUILTIN.has(f.id)).length >= MAX_CUSTOM) return apiError(400, 'folder_limit', 'too many folders');
    else entry.folders.push(folder);
    return changed(session!.userId);
  });

  route('DELETE', '/v1/chat-folders/:folderId', ({ session, params }) => {
    const entry = started(session!.userId);
    if (BUILTIN.has(params.folderId) || !entry.folders.some((f) => f.id === params.folderId)) {
      return apiError(404, 'not_found', 'no such folder');
    }
    entry.folders = entry.folders.filter((f) => f.id !== params.folderId);
    return changed(session!.userId);
  });
}

function blank(id: string): StoredFolder {
  return { id, name: '', contacts: false, nonContacts: false, groups: false, channels: false, favorites: false, chatIds: [] };
}
