import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { SessionStore, openDb } from '../../session';
import { generateLinkKey, LINK_DB, saveLinkKey } from '../linkKey';
import { loadHistoryLink, saveHistoryLink } from './historyLink';

async function records(): Promise<Array<[string, Record<string, unknown>]>> {
  const db = await openDb(LINK_DB, ['keys']);
  const entries = await db.entries<Record<string, unknown>>('keys');
  db.close();
  return entries;
}

describe('the history link record', () => {
  it('looking for a link where there is none leaves no database behind', async () => {
    expect(await loadHistoryLink()).toBeNull();
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain(LINK_DB);
  });

  it('an older `pending` record is read as the link, its `done` as the parts seen; the next save replaces it', async () => {
    const key = await generateLinkKey();
    const db = await openDb(LINK_DB, ['keys']);
    await db.write(['keys'], (ops) => ops.put('keys', 'pending', { ...key, at: 1234, done: [4, 5] }));
    db.close();

    const link = await loadHistoryLink();
    expect(link).toMatchObject({ at: 1234, seen: [4, 5], sent: 0, total: 0, finished: false, begins: {}, e2eFrom: {} });
    link!.sent = 7;
    link!.begins.c1 = 3;
    await saveHistoryLink(link!);

    expect((await records()).map(([name]) => name)).toEqual(['link']);
    const again = await loadHistoryLink();
    expect(again).toMatchObject({ at: 1234, seen: [4, 5], sent: 7, begins: { c1: 3 } });
    expect(again!.priv.type).toBe('private');
  });

  it('a link is read only for the user whose login made it', async () => {
    const signIn = (userId: string) => SessionStore.setSession({ userId, access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });
    signIn('alice');
    await saveLinkKey(await generateLinkKey());
    const link = await loadHistoryLink();
    link!.sent = 3;
    await saveHistoryLink(link!);

    signIn('bob');
    expect(await loadHistoryLink()).toBeNull();
    signIn('alice');
    expect(await loadHistoryLink()).toMatchObject({ sent: 3 });
    SessionStore.signOut();
  });
});
