// The steps of adding a work account, as the dialog runs them: check the code and the company's
// server, sign in with the personal account's attestation, and store the new account.
import {
  listWorkAccounts,
  MAX_WORK_ACCOUNTS,
  ownWorkAccounts,
  personalUserId,
  SessionStore,
  upsertWorkAccount,
  workAccountKey,
  type TokenResponse,
  type WorkAccount,
} from '../../session';
import { AccountsStore, switchToAccount } from '../accounts/accountsStore';
import { attestWorkDevice, requestAttestToken, type AttestResult } from './attest';
import { lookupCompany, type CompanyEntry } from './company';
import { checkWorkIdentity, newNonce } from './identity';
import { WorkError } from './workErrors';

export type AddWorkStep = 'checking' | 'confirming' | 'signingIn';

/** The signed-in personal user's account at the company, if she has one here. */
const ownAccountAt = (companyId: string): WorkAccount | undefined =>
  ownWorkAccounts().find((account) => account.id === companyId);

/**
 * Whether the signed-in personal user has the company here, signed in. Another user's account at
 * the same company is theirs alone and says nothing here. One of hers whose session ended without
 * its data being erased is signed in to again through this dialog, into the same place.
 */
const signedInHere = (companyId: string): boolean => {
  const own = ownAccountAt(companyId);
  return own !== undefined && SessionStore.getSessionFor(own.key) !== null;
};

/**
 * An entry stored before owners were kept is nobody's until its owner signs in to it again: the one
 * whose company user is the one of its stored session takes it over, with the data it wrote. With
 * no session left nobody can tell whose it is: the page load after a take-over would hand its
 * unkeyed data to whoever signed in, so it stays nobody's.
 */
function ownerlessEntryOf(companyId: string, companyUser: string | undefined): WorkAccount | undefined {
  const entry = listWorkAccounts().find((account) => account.id === companyId && account.owner === '');
  const stored = entry ? SessionStore.getSessionFor(entry.key) : null;
  return stored !== null && companyUser !== undefined && companyUser !== '' && stored.userId === companyUser ? entry : undefined;
}

/** Where the personal user's account at the company lives on this computer (nobody's: the company id, as before owners). */
function accountKeyFor(companyId: string, owner: string, companyUser: string | undefined): string {
  const existing = ownAccountAt(companyId) ?? ownerlessEntryOf(companyId, companyUser);
  if (existing) return existing.key;
  return owner === '' ? companyId : workAccountKey(companyId, owner);
}

/** From a company code to a company whose server proved its identity. */
export async function checkCompany(code: string, onStep: (step: AddWorkStep) => void = () => undefined): Promise<CompanyEntry> {
  // Only the user's own accounts count towards her limit.
  const accounts = ownWorkAccounts();
  if (signedInHere(code)) throw new WorkError('alreadyAdded');
  if (accounts.length >= MAX_WORK_ACCOUNTS && !accounts.some((account) => account.id === code)) throw new WorkError('limit');
  onStep('checking');
  const entry = await lookupCompany(code);
  // A code is not always the company's id: another code of a company already added would replace it.
  if (signedInHere(entry.companyId)) throw new WorkError('alreadyAdded');
  await checkWorkIdentity(entry);
  return entry;
}

export async function confirmCompany(
  entry: CompanyEntry,
  displayName: string,
  onStep: (step: AddWorkStep) => void = () => undefined,
): Promise<AttestResult> {
  onStep('confirming');
  const nonce = newNonce();
  const token = await requestAttestToken(entry.companyId, nonce);
  onStep('signingIn');
  return attestWorkDevice(entry, token, nonce, displayName);
}

/**
 * Keeps the tokens as the new account's session, registers it and reloads the page into it; during
 * a call it stays (the switcher lists the new account). Answers whether the page reloads.
 */
export function finishAddWork(entry: CompanyEntry, tokens: TokenResponse): boolean {
  const owner = personalUserId() ?? '';
  const key = accountKeyFor(entry.companyId, owner, tokens.user_id);
  SessionStore.saveTokenResponseFor(key, tokens, tokens.user_id);
  upsertWorkAccount({
    id: entry.companyId,
    name: entry.name,
    logoUrl: entry.logoUrl,
    serverUrl: entry.serverUrl,
    serverPubKey: entry.serverPubKey,
    addedAt: Date.now(),
    owner,
    key,
  });
  if (switchToAccount(key, { kind: 'added', company: entry.name })) return true;
  AccountsStore.rebuild();
  return false;
}
