import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { ChatSchema, ChatType, type Chat } from '../../session';
import { folderRecord, type Folder } from '../folders/folderRules';
import { archivedCount, chipCount, listChats, selectedFolder, type ListedChat } from './listSelection';
import { rowWindow } from './useRowWindow';

type ChatInit = MessageInitShape<typeof ChatSchema>;
const entry = (id: string, init: ChatInit, activity = 0, unreadCount = 0): ListedChat => ({
  chat: create(ChatSchema, { id, type: ChatType.GROUP, title: id, ...init }),
  activity,
  unreadCount,
});

const world = [
  entry('news', { type: ChatType.CHANNEL }, 5, 2),
  entry('family', { type: ChatType.GROUP }, 4),
  entry('marked', { type: ChatType.DIRECT, peer: { id: 'p1', displayName: 'Marked' }, markedUnread: true }, 3),
  entry('old-archived', { type: ChatType.GROUP, archived: true }, 9, 7),
  entry('hidden', { hidden: true }, 8, 1),
  entry('call', { type: ChatType.CALL }, 7, 1),
];
const work = folderRecord({ id: 'work', name: 'Work', chatIds: ['family'], channels: true });
const folders: Folder[] = [folderRecord({ id: 'unread' }), folderRecord({ id: 'groups' }), work];
const ids = (list: ListedChat[]) => list.map((e) => e.chat.id);
const query = (q: Partial<Parameters<typeof listChats>[1]>) => ({ query: '', archive: false, folder: 'all' as const, myUserId: 'me', ...q });

describe('what the list shows', () => {
  it.each([
    ['all, newest first', query({}), ['news', 'family', 'marked']],
    ['the archive', query({ archive: true }), ['old-archived']],
    ['unread: counted or marked, not archived', query({ folder: folders[0] }), ['news', 'marked']],
    ['groups and channels', query({ folder: folders[1] }), ['news', 'family']],
    ['a custom folder', query({ folder: work }), ['news', 'family']],
    ['a search finds archived chats too, whatever the folder', query({ query: 'o', folder: work }), ['old-archived']],
    ['a search matches titles case-blind', query({ query: 'mark' }), ['marked']],
  ])('%s', (_, q, expected) => {
    expect(ids(listChats(world, q))).toEqual(expected);
  });

  it('a selection that names no folder any more falls back to all; built-ins always stay', () => {
    expect(selectedFolder('gone', folders)).toBe('all');
    expect(selectedFolder('work', folders)).toBe(work);
    expect(selectedFolder('unread', [work])).toMatchObject({ id: 'unread' });
  });
});

describe('chip counts and the archive row', () => {
  it('unread counts unarchived unread chats (marked ones too); groups has none; a folder its own', () => {
    expect(chipCount(folders[0], world)).toBe(2);
    expect(chipCount(folders[1], world)).toBeNull();
    expect(chipCount(work, world)).toBe(1);
    expect(archivedCount(world)).toBe(1);
  });
});

describe('rows rendered for the view', () => {
  it.each([
    ['at the top: the view and 8 rows below', 1000, 0, 640, 0, { first: 0, last: 18 }],
    ['scrolled: 8 rows above and below', 1000, 6400, 640, 0, { first: 92, last: 118 }],
    ['rows starting below an archive row', 1000, 0, 640, 56, { first: 0, last: 18 }],
    ['a short list', 5, 0, 640, 0, { first: 0, last: 5 }],
    ['scrolled past the end of a list that shrank', 5, 6400, 640, 0, { first: 5, last: 5 }],
  ])('%s', (_, count, scrollTop, height, rowsTop, expected) => {
    expect(rowWindow(count, scrollTop, height, rowsTop)).toEqual(expected);
  });
});
