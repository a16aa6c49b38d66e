// Finding a company by its code: the code typed or pasted by the user, and the directory
// service's entry for it (the company's server and the public key that server must prove).
import { CONTROL_PANEL_BASE, isValidWorkId } from '../../session';
import { companyFetch, textField } from './companyFetch';
import { WorkError } from './workErrors';

export const MAX_CODE_LENGTH = 200;

export interface CompanyEntry {
  companyId: string;
  name: string;
  logoUrl: string;
  serverUrl: string;
  /** The company server's Ed25519 public key, base64 or base64url. */
  serverPubKey: string;
  status: string;
}

/**
 * The code in what the user entered: the `code` parameter of an invitation address
 * (velmor://work?code=…, or any address whose path is /work), else the whole text; trimmed and
 * lower-cased either way.
 */
export function parseWorkCode(input: string): string {
  const text = input.trim();
  let url: URL | null = null;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (url) {
    const velmorWork = url.protocol === 'velmor:' && (url.hostname === 'work' || url.pathname.replace(/^\/+/, '') === 'work');
    if (velmorWork || url.pathname === '/work') {
      const code = url.searchParams.get('code');
      if (code !== null) return code.trim().toLowerCase();
    }
  }
  return text.toLowerCase();
}

/** The host of a server address, or the address itself when it does not parse. */
export function serverHost(serverUrl: string): string {
  try {
    return new URL(serverUrl).host;
  } catch {
    return serverUrl;
  }
}

/** The directory's answer, or null when it lacks a valid id, a server address or a key. */
export function parseCompanyEntry(body: unknown): CompanyEntry | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const field = (key: string) => textField(body, key).trim();
  const companyId = field('company_id');
  const serverUrl = field('server_url').replace(/\/+$/, '');
  const serverPubKey = field('server_pubkey');
  if (!isValidWorkId(companyId) || serverUrl === '' || serverPubKey === '') return null;
  return {
    companyId,
    name: field('name') || companyId,
    logoUrl: field('logo_url'),
    serverUrl,
    serverPubKey,
    status: field('status') || 'active',
  };
}

export async function lookupCompany(code: string, base: string = CONTROL_PANEL_BASE): Promise<CompanyEntry> {
  if (!isValidWorkId(code) || base === '') throw new WorkError('notFound');
  const { body } = await companyFetch(
    `${base}/v1/directory/${encodeURIComponent(code)}`,
    { headers: { Accept: 'application/json' } },
    { lookup: true },
  );
  const entry = parseCompanyEntry(body);
  if (!entry || entry.status === 'suspended') throw new WorkError('notFound');
  // Everything after this is trusted because the server proves this address's key: only over TLS.
  if (!entry.serverUrl.startsWith('https://')) throw new WorkError('badIdentity', 'server address is not https');
  return entry;
}
