import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatSchema, ChatType, type Chat } from '../../session';
import { defaultFolders, folderIncludes, folderRecord, FOLDER_TEMPLATES, isEmptyFolderRule, isTemplatePresent, type Folder } from './folderRules';

type ChatInit = MessageInitShape<typeof ChatSchema>;
const chat = (init: ChatInit) => create(ChatSchema, { id: 'c', ...init });

describe('which chats a folder takes in', () => {
  const contact = chat({ type: ChatType.DIRECT, peer: { id: 'p', contactName: 'Mum' } });
  const stranger = chat({ type: ChatType.DIRECT, peer: { id: 'q', displayName: 'Stranger' } });
  const business = chat({ type: ChatType.BUSINESS });
  const group = chat({ type: ChatType.GROUP });
  const channel = chat({ type: ChatType.CHANNEL });
  const favouriteChannel = chat({ type: ChatType.CHANNEL, favorite: true });
  const callChat = chat({ type: ChatType.CALL, favorite: false });
  it.each([
    ['contacts', { contacts: true }, [contact]],
    ['non-contacts', { nonContacts: true }, [stranger, business]],
    ['groups', { groups: true }, [group]],
    ['channels', { channels: true }, [channel, favouriteChannel]],
    ['favourites, whatever the type', { favorites: true }, [favouriteChannel]],
    ['picked by hand', { chatIds: ['c'] }, [contact, stranger, business, group, channel, favouriteChannel, callChat]],
  ] as const)('%s', (_, rule, expected) => {
    const folder = folderRecord({ id: 'f', ...rule, chatIds: [...((rule as Partial<Folder>).chatIds ?? [])] });
    const all = [contact, stranger, business, group, channel, favouriteChannel, callChat];
    expect(all.filter((c) => folderIncludes(folder, c))).toEqual(expected);
  });

  it('a rule with no switch and no chat is empty; templates count as present only when exact', () => {
    expect(isEmptyFolderRule(folderRecord({ id: 'f' }))).toBe(true);
    const personal = FOLDER_TEMPLATES[0];
    expect(isTemplatePresent(personal, [folderRecord({ id: 'f', contacts: true, nonContacts: true })])).toBe(true);
    expect(isTemplatePresent(personal, [folderRecord({ id: 'f', contacts: true, nonContacts: true, groups: true })])).toBe(false);
    expect(isTemplatePresent(personal, [folderRecord({ id: 'f', contacts: true, nonContacts: true, chatIds: ['x'] })])).toBe(false);
  });
});

describe('folder store and migration', () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => localStorage.clear());

  const list = (version: number, ...names: string[]) => ({
    version: BigInt(version),
    folders: names.map((name) => folderRecord({ id: name, name, groups: true })),
  });

  it('an empty list means the built-ins; an older version is ignored, an equal one replaces', async () => {
    const { FoldersStore } = await import('./foldersStore');
    const ids = () => FoldersStore.getState().folders.map((f) => f.id);
    expect(ids()).toEqual(['unread', 'groups']);
    FoldersStore.apply(list(7, 'a'));
    FoldersStore.apply(list(5, 'late'));
    expect(ids()).toEqual(['a']);
    FoldersStore.apply(list(7, 'b'));
    expect(ids()).toEqual(['b']);
    FoldersStore.apply(list(8));
    expect(ids()).toEqual(['unread', 'groups']);
  });

  it('a start without the server shows the folders the server gave last time, until it answers again', async () => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
    const first = await import('./foldersStore');
    first.FoldersStore.apply(list(7, 'work', 'family'));

    vi.resetModules(); // the page loads again
    const { FoldersStore } = await import('./foldersStore');
    const ids = () => FoldersStore.getState().folders.map((f) => f.id);
    FoldersStore.restoreSaved();
    expect(ids()).toEqual(['work', 'family']);
    expect(FoldersStore.getState().folders[0]).toEqual(folderRecord({ id: 'work', name: 'work', groups: true }));
    FoldersStore.apply(list(3, 'fresh'));
    expect(ids()).toEqual(['fresh']);

    // Another user of the same profile starts without the server: her tabs are the defaults, not his.
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u2', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
    vi.resetModules();
    const other = await import('./foldersStore');
    other.FoldersStore.restoreSaved();
    expect(other.FoldersStore.getState().folders).toEqual(defaultFolders());
  });

  // The user's own preferences, where the page keeps the folders that older builds kept only here.
  const OWN = 'velmor.u.me.prefs.chats';
  const storeLocal = (folders: unknown[]) => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.prefs', JSON.stringify({ ctrlEnter: true }));
    localStorage.setItem(OWN, JSON.stringify({ folders, lastChat: '' }));
  };
  const local = (i: number, extra: Record<string, unknown> = {}) => ({ id: `l${i}`, name: ` Folder ${i} `, chatIds: [], direct: true, groups: false, channels: false, ...extra });

  it('moves twelve local folders: ten are saved, blank or empty ones skipped, the local list cleared', async () => {
    // The preferences are read when the page loads, so older builds' folders are stored before.
    storeLocal([local(0, { name: '  ' }), local(1, { direct: false }), ...Array.from({ length: 12 }, (_, i) => local(i + 2))]);
    const { FoldersStore } = await import('./foldersStore');
    const { migrateLocalFolders } = await import('./migrateLocalFolders');
    const saved: Folder[] = [];
    await migrateLocalFolders(async (folder) => {
      saved.push(folder);
      const folders = [...FoldersStore.getState().folders, folder];
      FoldersStore.apply({ version: BigInt(saved.length), folders });
    });
    expect(saved).toHaveLength(10);
    expect(saved[0]).toEqual(folderRecord({ id: 'l2', name: 'Folder 2', contacts: true, nonContacts: true }));
    expect(JSON.parse(localStorage.getItem(OWN)!)).toMatchObject({ folders: [] });
    // The next preference written (the open chat) does not bring the moved folders back.
    const { ChatPrefs } = await import('../prefs/chatPrefs');
    ChatPrefs.set({ lastChat: 'c9' });
    expect(JSON.parse(localStorage.getItem(OWN)!)).toMatchObject({ folders: [], lastChat: 'c9' });
  });

  it('a failed save ends the migration and keeps the local folders', async () => {
    storeLocal([local(1), local(2)]);
    const { migrateLocalFolders } = await import('./migrateLocalFolders');
    const save = vi.fn().mockRejectedValueOnce(new Error('offline'));
    await migrateLocalFolders(save);
    expect(save).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(OWN)!).folders).toHaveLength(2);
  });
});
