// A fake company server: a messaging server of its own (over HTTPS, on its own port) that also
// proves its identity, signs users in on the personal service's attestation (at once, or after an
// administrator approves), and serves the company's information, policies and directory.
import { generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import type { RouteApi } from '../app';
import { startFakeServer, type FakeServer } from '../app';
import { apiError, json } from '../http';
import { redeemAttestation } from './attestation';
import { testCertificate } from './tls';

/** The label the identity proof signs with; work servers and clients share it. */
export const IDENTITY_PROOF_LABEL = 'velmor-work-identity-v1';

export interface DirectoryPerson {
  user_id: string;
  display_name?: string;
  department?: string;
  title?: string;
  phone?: string;
}

interface SignInRequest {
  id: string;
  pollToken: string;
  phone: string;
  displayName: string;
  decision: 'pending' | 'approved' | 'rejected';
}

export interface CompanyOptions {
  companyId: string;
  name: string;
  /** "auto" signs in at once; "manual" leaves a request for `approve` or `reject`. */
  approval?: 'auto' | 'manual';
  policies?: Record<string, unknown>;
  directory?: DirectoryPerson[];
}

export interface CompanyServer extends FakeServer {
  companyId: string;
  /** The control panel's entry for this company. */
  directoryEntry(): Record<string, string>;
  /** The raw Ed25519 public key the directory publishes, base64. */
  publicKey: string;
  pendingRequests(): string[];
  decide(requestId: string, decision: 'approved' | 'rejected'): void;
  /** Changes the policies and tells every connected client that the settings changed. */
  setPolicies(policies: Record<string, unknown>): void;
  /** The user the company made for a phone number, once it signed in. */
  userIdFor(phone: string): string | undefined;
}

const DIRECTORY_PAGE = 20;

function rawPublicKey(key: KeyObject): Buffer {
  // The last 32 bytes of the SubjectPublicKeyInfo are the raw Ed25519 key.
  return key.export({ format: 'der', type: 'spki' }).subarray(-32);
}

export async function startCompanyServer(options: CompanyOptions): Promise<CompanyServer> {
  const identity = generateKeyPairSync('ed25519');
  const publicKey = rawPublicKey(identity.publicKey).toString('base64');
  const requests = new Map<string, SignInRequest>();
  const userByPhone = new Map<string, string>();
  let policies: Record<string, unknown> = { ...options.policies };
  const directory = options.directory ?? [];
  let api: RouteApi | null = null;

  const tokensFor = (phone: string, displayName: string) => {
    const world = api!.state;
    let userId = userByPhone.get(phone);
    if (!userId) {
      userId = world.addUser({ phone, name: displayName }).id;
      userByPhone.set(phone, userId);
    }
    return world.issueSession(userId);
  };

  const companyRoutes = (routeApi: RouteApi) => {
    api = routeApi;
    const { route } = routeApi;
    route(
      'GET',
      '/v1/work/identity',
      ({ url }) => {
        const nonce = url.searchParams.get('nonce') ?? '';
        if (nonce === '') return apiError(400, 'invalid_argument', 'nonce missing');
        const signed = Buffer.from(`${IDENTITY_PROOF_LABEL}\n${options.companyId}\n${nonce}`);
        return json(200, {
          company_id: options.companyId,
          nonce,
          server_pubkey: publicKey,
          sig: sign(null, signed, identity.privateKey).toString('base64url'),
        });
      },
      { auth: false },
    );

    route(
      'POST',
      '/v1/auth/attest',
      ({ body }) => {
        const { token, nonce, display_name: displayName } = (body ?? {}) as Record<string, unknown>;
        if (typeof token !== 'string' || typeof nonce !== 'string') return apiError(400, 'invalid_argument', 'token and nonce required');
        const attestation = redeemAttestation(token, options.companyId, nonce);
        if (!attestation) return apiError(401, 'bad_attestation', 'attestation not valid');
        const name = typeof displayName === 'string' && displayName !== '' ? displayName : attestation.displayName;
        if (options.approval !== 'manual') return json(200, tokensFor(attestation.phone, name));
        const request: SignInRequest = {
          id: randomBytes(8).toString('hex'),
          pollToken: randomBytes(12).toString('base64url'),
          phone: attestation.phone,
          displayName: name,
          decision: 'pending',
        };
        requests.set(request.id, request);
        return json(202, { status: 'pending', request_id: request.id, poll_token: request.pollToken });
      },
      { auth: false },
    );

    route(
      'GET',
      '/v1/auth/attest/requests/:requestId',
      ({ params, url }) => {
        const request = requests.get(params.requestId);
        if (!request || request.pollToken !== url.searchParams.get('poll_token')) return apiError(410, 'gone', 'no such request');
        if (request.decision === 'pending') return json(202, { status: 'pending' });
        requests.delete(request.id);
        if (request.decision === 'rejected') return json(200, { status: 'rejected' });
        return json(200, tokensFor(request.phone, request.displayName));
      },
      { auth: false },
    );

    route('GET', '/v1/work/info', () => json(200, { company_id: options.companyId, name: options.name, policies }));

    route('GET', '/v1/work/directory', ({ url }) => {
      const query = (url.searchParams.get('q') ?? '').toLowerCase();
      const start = Number(url.searchParams.get('cursor') ?? 0) || 0;
      const found = directory.filter((person) =>
        [person.display_name, person.department, person.title].some((text) => text?.toLowerCase().includes(query)),
      );
      const items = found.slice(start, start + DIRECTORY_PAGE);
      const next = start + DIRECTORY_PAGE < found.length ? String(start + DIRECTORY_PAGE) : '';
      return json(200, { items, next_cursor: next });
    });
  };

  const server = await startFakeServer({ tls: testCertificate(), extraRoutes: [companyRoutes] });
  return {
    ...server,
    companyId: options.companyId,
    publicKey,
    directoryEntry: () => ({
      company_id: options.companyId,
      name: options.name,
      server_url: server.url,
      server_pubkey: publicKey,
      status: 'active',
    }),
    pendingRequests: () => [...requests.values()].filter((r) => r.decision === 'pending').map((r) => r.id),
    decide(requestId, decision) {
      const request = requests.get(requestId);
      if (request) request.decision = decision;
    },
    setPolicies(next) {
      policies = { ...next };
      const everyone = [...server.state.users.keys()];
      server.realtime.push(everyone, { case: 'error', value: { code: 'work.settings_changed', message: '' } });
    },
    userIdFor: (phone) => userByPhone.get(phone),
  };
}
