// The account registry: the personal account plus at most five work accounts per personal user,
// which one is active, and the rule that gives each account its own storage keys and database names.
// A work account is one personal user's account at one company: two users of this computer may each
// add the same company, and neither's entry, keys or databases tell the other anything.
import { KeyValueStore, KEY_PREFIX } from '../../core/storage/keyValueStore';
import { OFFLINE_DB_NAME } from './databases';
import { deleteDb } from './idb';
import { pageNavigation } from './pageNavigation';
import { userSegment } from './userSegment';

export const PERSONAL_ACCOUNT_ID = 'personal';
export const MAX_WORK_ACCOUNTS = 5;
const ACCOUNTS_KEY = 'accounts';
/** The personal account's stored session (unscoped); only its user id is read here. */
const PERSONAL_SESSION_KEY = 'session';
const NOTICE_KEY = KEY_PREFIX + 'account_notice';

export interface WorkAccount {
  /** The company's id. */
  id: string;
  serverUrl: string;
  name: string;
  logoUrl: string;
  serverPubKey: string;
  addedAt: number;
  /**
   * The id of the personal user who added the account: only while that user is signed in to the
   * personal account is it shown or opened. Empty for an entry stored before owners were kept.
   */
  owner: string;
  /**
   * The account's key on this computer: its entry in the registry, the scope of its stored keys and
   * the suffix of its database names (see `workAccountKey`). The company's id for an entry stored
   * before keys were per owner, so that the data it wrote stays where it is.
   */
  key: string;
  [other: string]: unknown;
}

export interface AccountsRecord {
  active: string;
  work: WorkAccount[];
}

export interface ActiveAccount {
  id: string;
  work: WorkAccount | null;
}

export type AccountNoticeKind = 'removed' | 'expired' | 'added';
export interface AccountNotice {
  kind: AccountNoticeKind;
  company: string;
}

const WORK_ID_PATTERN = /^[a-z0-9-]{2,40}$/;

/** The personal account's id is reserved: a work account under it would take over its storage. */
export function isValidWorkId(id: unknown): id is string {
  return typeof id === 'string' && id !== PERSONAL_ACCOUNT_ID && WORK_ID_PATTERN.test(id);
}

/** The key of `owner`'s account at company `companyId`; "~" never occurs in a company id, "." never in the segment. */
export function workAccountKey(companyId: string, owner: string): string {
  return `${companyId}~${userSegment(owner)}`;
}

/** A stored key is the company's id (an older entry) or one of its per-owner keys; nothing else is trusted as a scope. */
function isValidKeyOf(key: unknown, companyId: string): key is string {
  return typeof key === 'string' && (key === companyId || (key.startsWith(`${companyId}~`) && /^[^.\s]+$/.test(key) && key.length > companyId.length + 1));
}

export function isValidWorkAccount(entry: unknown): boolean {
  if (!entry || typeof entry !== 'object') return false;
  const { id, serverUrl } = entry as Record<string, unknown>;
  return (
    isValidWorkId(id) &&
    typeof serverUrl === 'string' &&
    (serverUrl.startsWith('http://') || serverUrl.startsWith('https://'))
  );
}

function normaliseWorkAccount(entry: Record<string, unknown>): WorkAccount {
  const id = entry.id as string;
  const addedAt = Number(entry.addedAt);
  return {
    ...entry,
    id,
    serverUrl: entry.serverUrl as string,
    name: typeof entry.name === 'string' && entry.name !== '' ? entry.name : id,
    logoUrl: typeof entry.logoUrl === 'string' ? entry.logoUrl : '',
    serverPubKey: typeof entry.serverPubKey === 'string' ? entry.serverPubKey : '',
    addedAt: addedAt ? addedAt : 0,
    owner: typeof entry.owner === 'string' ? entry.owner : '',
    key: isValidKeyOf(entry.key, id) ? entry.key : id,
  };
}

export function readAccounts(): AccountsRecord {
  const stored = KeyValueStore.getJson<Record<string, unknown>>(ACCOUNTS_KEY);
  const record = stored && typeof stored === 'object' ? stored : {};
  const list = Array.isArray(record.work) ? (record.work as unknown[]) : [];
  // Invalid entries go before the cut, so a bad entry never hides a good one.
  const valid = list.filter(isValidWorkAccount).map((entry) => normaliseWorkAccount(entry as Record<string, unknown>));
  const work = withinLimit(valid.filter((account, index) => valid.findIndex((other) => other.key === account.key) === index));
  const active = typeof record.active === 'string' ? record.active : PERSONAL_ACCOUNT_ID;
  return { active, work };
}

export function writeAccounts(record: AccountsRecord): void {
  KeyValueStore.setJson(ACCOUNTS_KEY, record);
}

/** The user signed in to the personal account on this computer, or null. */
export function personalUserId(): string | null {
  const session = KeyValueStore.getJson<{ userId?: unknown }>(PERSONAL_SESSION_KEY);
  return session && typeof session === 'object' && typeof session.userId === 'string' && session.userId !== ''
    ? session.userId
    : null;
}

/**
 * The work accounts of the signed-in personal user; none while nobody is signed in. An entry stored
 * before owners were kept is nobody's: it opens for no one until its owner signs in to it again
 * (adding the company again records her as its owner).
 */
export function ownWorkAccounts(user: string | null = personalUserId()): WorkAccount[] {
  if (user === null) return [];
  return readAccounts().work.filter((account) => account.owner === user);
}

/** At most five work accounts per personal user: the first five of each owner are kept. */
function withinLimit(list: WorkAccount[]): WorkAccount[] {
  const counts = new Map<string, number>();
  return list.filter((account) => {
    const count = (counts.get(account.owner) ?? 0) + 1;
    counts.set(account.owner, count);
    return count <= MAX_WORK_ACCOUNTS;
  });
}

export function resolveActiveAccount(record: AccountsRecord, own: WorkAccount[] = record.work): ActiveAccount {
  const work = own.find((account) => account.key === record.active) ?? null;
  return work ? { id: work.key, work } : { id: PERSONAL_ACCOUNT_ID, work: null };
}

/**
 * Fixed for the page's life: switching accounts always reloads the page. A work account opens only
 * for the personal user who added it, so that the next user of this computer never lands in it.
 */
export const ACTIVE_ACCOUNT: ActiveAccount = resolveActiveAccount(readAccounts(), ownWorkAccounts());
export const IS_WORK_ACCOUNT = ACTIVE_ACCOUNT.work !== null;

/** `accountId`: the personal account's id or a work account's `key`. */
export function scopedKey(key: string, accountId: string = ACTIVE_ACCOUNT.id): string {
  return accountId === PERSONAL_ACCOUNT_ID ? key : `work.${accountId}.${key}`;
}

export function scopedDbName(name: string, accountId: string = ACTIVE_ACCOUNT.id): string {
  return accountId === PERSONAL_ACCOUNT_ID ? name : `${name}.work.${accountId}`;
}

export function listWorkAccounts(): WorkAccount[] {
  return readAccounts().work;
}

export function upsertWorkAccount(added: WorkAccount): void {
  const account = normaliseWorkAccount(added);
  const record = readAccounts();
  const index = record.work.findIndex((entry) => entry.key === account.key);
  const work = [...record.work];
  if (index >= 0) work[index] = account;
  else work.push(account);
  writeAccounts({ ...record, work: withinLimit(work) });
}

export function renameWorkAccount(key: string, name: string): void {
  const record = readAccounts();
  const entry = record.work.find((account) => account.key === key);
  if (!entry || entry.name === name) return;
  writeAccounts({
    ...record,
    work: record.work.map((account) => (account.key === key ? { ...account, name } : account)),
  });
}

export function removeKeysWithPrefix(prefix: string): void {
  try {
    const storage = globalThis.localStorage;
    const doomed: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null && key.startsWith(prefix)) doomed.push(key);
    }
    for (const key of doomed) storage.removeItem(key);
  } catch {
    // storage unavailable: nothing to remove
  }
}

/** `key`: the work account's `key`. */
export async function removeWorkAccount(key: string): Promise<void> {
  const record = readAccounts();
  writeAccounts({
    active: record.active === key ? PERSONAL_ACCOUNT_ID : record.active,
    work: record.work.filter((account) => account.key !== key),
  });
  // The trailing dot keeps "acme" from touching "acme2" or another owner's "acme~…".
  removeKeysWithPrefix(`${KEY_PREFIX}work.${key}.`);
  await deleteDb(scopedDbName(OFFLINE_DB_NAME, key));
}

export function storeAccountNotice(notice: AccountNotice): void {
  try {
    globalThis.sessionStorage.setItem(NOTICE_KEY, JSON.stringify(notice));
  } catch {
    // no session storage: the notice is lost, the switch still happens
  }
}

export function takeAccountNotice(): AccountNotice | null {
  try {
    const text = globalThis.sessionStorage.getItem(NOTICE_KEY);
    if (text === null) return null;
    globalThis.sessionStorage.removeItem(NOTICE_KEY);
    const notice = JSON.parse(text) as AccountNotice | null;
    return notice && typeof notice === 'object' ? notice : null;
  } catch {
    return null;
  }
}

/** `id`: the personal account's id or a work account's `key`. */
export function switchAccount(id: string, notice?: AccountNotice): void {
  const known = id === PERSONAL_ACCOUNT_ID || ownWorkAccounts().some((account) => account.key === id);
  const record = readAccounts();
  writeAccounts({ ...record, active: known ? id : PERSONAL_ACCOUNT_ID });
  if (notice) storeAccountNotice(notice);
  pageNavigation.load('/');
}

/**
 * "signedOut": the session ended without the server's word (a refused refresh may be a lost answer);
 * the account stays, with its data, until the user signs in to it again (or logs out of the
 * personal account). The other kinds erase it from this computer.
 */
export type LeaveKind = 'removed' | 'expired' | 'left' | 'signedOut';

export async function leaveWorkAccount(kind: LeaveKind): Promise<void> {
  const work = ACTIVE_ACCOUNT.work;
  if (!work) return;
  if (kind !== 'signedOut') await removeWorkAccount(work.key);
  const notice = kind === 'left' ? undefined : kind === 'signedOut' ? 'expired' : kind;
  switchAccount(PERSONAL_ACCOUNT_ID, notice && { kind: notice, company: work.name });
}

export const AccountRegistry = {
  workAccountKey,
  scopedKey,
  scopedDbName,
  isValidWorkId,
  readAccounts,
  writeAccounts,
  listWorkAccounts,
  ownWorkAccounts,
  personalUserId,
  upsertWorkAccount,
  renameWorkAccount,
  removeWorkAccount,
  switchAccount,
  leaveWorkAccount,
  storeAccountNotice,
  takeAccountNotice,
};
