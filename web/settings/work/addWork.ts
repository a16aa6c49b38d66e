// The steps of adding a work account, as the dialog runs them: check the code and the company's
// server, sign in with the personal account's attestation, and store the new account.
import {
  listWorkAccounts,
  MAX_WORK_ACCOUNTS,
  ownWorkAccounts,
  personalUserId,
  SessionStore,
  upsertWorkAccount,
  type TokenResponse,
} from '../../session';
import { AccountsStore, switchToAccount } from '../accounts/accountsStore';
import { attestWorkDevice, requestAttestToken, type AttestResult } from './attest';
import { lookupCompany, type CompanyEntry } from './company';
import { checkWorkIdentity, newNonce } from './identity';
import { WorkError } from './workErrors';

export type AddWorkStep = 'checking' | 'confirming' | 'signingIn';

/**
 * Whether the company is a work account here that is signed in, or that another personal user
 * added (its data is theirs). One of this user's whose session ended without its data being erased
 * is signed in to again through this dialog, into the same place; so is one stored before owners
 * were kept, which becomes the account of whoever signs in to it.
 */
const signedInHere = (id: string): boolean => {
  const entry = listWorkAccounts().find((account) => account.id === id);
  if (!entry || entry.owner === '') return false;
  return entry.owner !== personalUserId() || SessionStore.getSessionFor(id) !== null;
};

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
  SessionStore.saveTokenResponseFor(entry.companyId, tokens, tokens.user_id);
  upsertWorkAccount({
    id: entry.companyId,
    name: entry.name,
    logoUrl: entry.logoUrl,
    serverUrl: entry.serverUrl,
    serverPubKey: entry.serverPubKey,
    addedAt: Date.now(),
    owner: personalUserId() ?? '',
  });
  if (switchToAccount(entry.companyId, { kind: 'added', company: entry.name })) return true;
  AccountsStore.rebuild();
  return false;
}
