// The steps of adding a work account against stand-in servers: which answer becomes which error,
// and what is read from the directory, the sign-in and its polls.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

/** "silent": the server never answers; only an abort of the request ends it. */
type Reply = { status: number; body?: unknown } | 'network' | 'silent';
let replies: Reply[];
let requests: Array<{ url: string; init: RequestInit }>;

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./addWork'), 60_000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  replies = [];
  requests = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    requests.push({ url, init });
    const reply = replies.shift() ?? { status: 500 };
    if (reply === 'network') throw new TypeError('Failed to fetch');
    if (reply === 'silent') {
      return new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason)));
    }
    const text = reply.body === undefined ? '' : JSON.stringify(reply.body);
    return new Response(reply.status === 204 ? null : text, { status: reply.status });
  });
});
afterEach(() => vi.unstubAllGlobals());

const ENTRY = {
  companyId: 'acme',
  name: 'Acme',
  logoUrl: '',
  serverUrl: 'https://work.acme.test',
  serverPubKey: 'AAAA',
  status: 'active',
};

async function code(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
    return 'resolved';
  } catch (error) {
    return (error as { code?: string }).code ?? String(error);
  }
}

describe('parseAttestAnswer', () => {
  const previous = { requestId: 'r1', pollToken: 'p1' };
  it.each([
    ['rejected wins over tokens', 200, { status: 'rejected', access_token: 'a', refresh_token: 'r', user_id: 'u' }, undefined, { kind: 'rejected' }],
    ['tokens approve', 200, { access_token: 'a', refresh_token: 'r', user_id: 'u', expires_in: 900 }, undefined,
      { kind: 'approved', tokens: { access_token: 'a', refresh_token: 'r', user_id: 'u', expires_in: 900 } }],
    ['a lifetime that is not a number reads 0', 200, { access_token: 'a', refresh_token: 'r', user_id: 'u', expires_in: '900' }, undefined,
      { kind: 'approved', tokens: { access_token: 'a', refresh_token: 'r', user_id: 'u', expires_in: 0 } }],
    ['202 with ids is pending', 202, { request_id: 'r9', poll_token: 'p9' }, undefined, { kind: 'pending', requestId: 'r9', pollToken: 'p9' }],
    ['a pending status while polling keeps the ids', 200, { status: 'pending' }, previous, { kind: 'pending', requestId: 'r1', pollToken: 'p1' }],
    ['new ids replace the old ones', 200, { status: 'pending', request_id: 'r2', poll_token: 'p2' }, previous, { kind: 'pending', requestId: 'r2', pollToken: 'p2' }],
  ])('%s', (_why, status, body, before, expected) => {
    return import('./attest').then(({ parseAttestAnswer }) => expect(parseAttestAnswer(status, body, before)).toEqual(expected));
  });

  it.each([
    ['tokens without a user', 200, { access_token: 'a', refresh_token: 'r' }],
    ['an empty access token', 200, { access_token: '', refresh_token: 'r', user_id: 'u' }],
    ['pending without a request id', 202, { poll_token: 'p' }],
    ['an empty body', 200, undefined],
    ['some other status word', 200, { status: 'approved' }],
  ])('%s is "unknown"', async (_why, status, body) => {
    const { parseAttestAnswer } = await import('./attest');
    expect(() => parseAttestAnswer(status, body)).toThrow(expect.objectContaining({ code: 'unknown' }));
  });
});

describe('error mapping', () => {
  it.each([
    [404, '', true, 'notFound'],
    [404, '', false, 'unknown'],
    [403, '', false, 'notAllowed'],
    [401, '', false, 'badAttest'],
    [409, '', false, 'badAttest'],
    [429, '', false, 'rateLimited'],
    [502, '', false, 'unreachable'],
    [503, '', false, 'unreachable'],
    [504, '', false, 'unreachable'],
    [400, 'not_allowed', false, 'notAllowed'],
    [500, 'internal', false, 'unknown'],
  ])('HTTP %d (%s, lookup %s) -> %s', async (status, bodyError, lookup, expected) => {
    const { workErrorFrom } = await import('./workErrors');
    expect(workErrorFrom(status, bodyError, { lookup }).code).toBe(expected);
  });

  it.each([
    ['notFound', 'work.errNotFound'],
    ['limit', 'accounts.workLimit'],
    ['personalRequired', 'work.errPersonal'],
    ['unknown', 'common.tryAgain'],
  ] as const)('%s shows %s', async (errorCode, key) => {
    const { workErrorKey } = await import('./workErrors');
    expect(workErrorKey(errorCode)).toBe(key);
  });

  it.each([
    [{ status: 501 }, 'attestDisabled'],
    [{ status: 401 }, 'personalRequired'],
    [{ status: 400 }, 'notFound'],
    [{ status: 403 }, 'notAllowed'],
    [{ status: 200, body: { token: '' } }, 'unknown'],
    ['network', 'unreachable'],
  ] as const)('the personal attestation answering %o -> %s', async (reply, expected) => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'acc', refresh: 'ref', expiresAt: Date.now() + 3_600_000 }));
    const { requestAttestToken } = await import('./attest');
    replies = [reply];
    expect(await code(requestAttestToken('acme', 'n'))).toBe(expected);
  });

  it('the personal attestation sends the personal token and the company with the nonce', async () => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'acc', refresh: 'ref', expiresAt: Date.now() + 3_600_000 }));
    const { requestAttestToken } = await import('./attest');
    replies = [{ status: 200, body: { token: 'T' } }];
    expect(await requestAttestToken('acme', 'n1')).toBe('T');
    const headers = new Headers(requests[0].init.headers);
    expect(requests[0].url).toMatch(/\/v1\/work\/attest$/);
    expect(headers.get('Authorization')).toBe('Bearer acc');
    expect(JSON.parse(String(requests[0].init.body))).toEqual({ company_id: 'acme', nonce: 'n1' });
  });

  it('without a personal session the attestation asks to sign in first, without a request', async () => {
    const { requestAttestToken } = await import('./attest');
    expect(await code(requestAttestToken('acme', 'n'))).toBe('personalRequired');
    expect(requests).toEqual([]);
  });

  it('a poll answered 410 is "badAttest"; its address carries both ids encoded', async () => {
    const { pollAttestRequest } = await import('./attest');
    replies = [{ status: 410 }];
    expect(await code(pollAttestRequest(ENTRY, { requestId: 'r/1', pollToken: 'p&2' }))).toBe('badAttest');
    expect(requests[0].url).toBe('https://work.acme.test/v1/auth/attest/requests/r%2F1?poll_token=p%262');
  });

  it('a company server that never answers is "unreachable" once the time limit has passed', async () => {
    vi.useFakeTimers();
    try {
      const { pollAttestRequest } = await import('./attest');
      replies = ['silent'];
      const outcome = code(pollAttestRequest(ENTRY, { requestId: 'r1', pollToken: 'p1' }));
      let settled = false;
      void outcome.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(14_999);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe('unreachable');
    } finally {
      vi.useRealTimers();
    }
  });

  it('an identity answered 404 is "unknown", not "no such company"', async () => {
    const { checkWorkIdentity } = await import('./identity');
    replies = [{ status: 404 }];
    expect(await code(checkWorkIdentity(ENTRY))).toBe('unknown');
    expect(requests[0].url).toMatch(/^https:\/\/work\.acme\.test\/v1\/work\/identity\?nonce=[A-Za-z0-9_-]{24}$/);
  });
});

describe('company lookup', () => {
  const BASE = 'https://panel.test';
  const good = { company_id: 'acme', name: ' Acme ', server_url: 'https://work.acme.test//', server_pubkey: 'KEY' };

  it.each([
    ['https://web.velmor.kg/work?code=ACME', 'acme'],
    ['velmor://work?code=Acme-1', 'acme-1'],
    ['  Acme  ', 'acme'],
    ['https://example.com/other?code=acme', 'https://example.com/other?code=acme'],
    ['velmor://work', 'velmor://work'],
  ])('the code in %j is %j', async (input, expected) => {
    const { parseWorkCode } = await import('./company');
    expect(parseWorkCode(input)).toBe(expected);
  });

  it('reads the directory entry: trimmed, trailing slashes gone, the name defaulting to the id', async () => {
    const { lookupCompany } = await import('./company');
    replies = [{ status: 200, body: { ...good, name: 5 } }];
    expect(await lookupCompany('acme', BASE)).toEqual({
      companyId: 'acme',
      name: 'acme',
      logoUrl: '',
      serverUrl: 'https://work.acme.test',
      serverPubKey: 'KEY',
      status: 'active',
    });
    expect(requests[0].url).toBe('https://panel.test/v1/directory/acme');
    expect(new Headers(requests[0].init.headers).get('Authorization')).toBeNull();
  });

  it.each([
    ['a code with a capital', 'Acme', [], 'notFound'],
    ['a code with a dot', 'ac.me', [], 'notFound'],
    ['the personal account\'s id', 'personal', [], 'notFound'],
    ['an entry under the personal account\'s id', 'acme', [{ status: 200, body: { ...good, company_id: 'personal' } }], 'notFound'],
    ['no company', 'acme', [{ status: 404 }], 'notFound'],
    ['a suspended company', 'acme', [{ status: 200, body: { ...good, status: 'suspended' } }], 'notFound'],
    ['an entry without a key', 'acme', [{ status: 200, body: { ...good, server_pubkey: '' } }], 'notFound'],
    ['a server over plain http', 'acme', [{ status: 200, body: { ...good, server_url: 'http://work.acme.test' } }], 'badIdentity'],
    ['the directory down', 'acme', ['network'], 'unreachable'],
    ['the directory overloaded', 'acme', [{ status: 503 }], 'unreachable'],
  ] as Array<[string, string, Reply[], string]>)('%s -> %s', async (_why, input, answers, expected) => {
    const { lookupCompany } = await import('./company');
    replies = [...answers];
    expect(await code(lookupCompany(input, BASE))).toBe(expected);
    expect(requests).toHaveLength(answers.length);
  });

  it('without a control panel every code is "notFound" before any request', async () => {
    const { lookupCompany } = await import('./company');
    expect(await code(lookupCompany('acme', ''))).toBe('notFound');
    expect(requests).toEqual([]);
  });

  it('with five work accounts of her own, or the company already added and signed in, nothing is asked', async () => {
    const owned = (id: string, owner: string) => ({ id, serverUrl: `https://${id}.test`, owner });
    const work = [...['a1', 'a2', 'a3', 'a4', 'a5'].map((id) => owned(id, 'me')), owned('b1', 'someone-else'), { id: 'old', serverUrl: 'https://old.test' }];
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work }));
    localStorage.setItem('velmor.work.a3.session', JSON.stringify({ userId: 'u', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
    const { checkCompany } = await import('./addWork');
    expect(await code(checkCompany('acme'))).toBe('limit');
    expect(await code(checkCompany('a3'))).toBe('alreadyAdded');
    // A company whose session ended here is signed in to again (this host has no directory).
    expect(await code(checkCompany('a4'))).toBe('notFound');
    // Another user's account at a company says nothing to her: only her own limit stops her.
    expect(await code(checkCompany('b1'))).toBe('limit');
    expect(requests).toEqual([]);
  });

  it.each([
    ['another user\'s five accounts do not count towards hers', 'someone-else', 'acme'],
    ['an entry stored before owners were kept stops nobody adding the company', '', 'old'],
  ])('%s', async (_name, owner, company) => {
    const work = ['a1', 'a2', 'a3', 'a4', 'a5'].map((id) => ({ id, serverUrl: `https://${id}.test`, owner }));
    work.push({ id: 'old', serverUrl: 'https://old.test', owner: '' });
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work }));
    const { checkCompany } = await import('./addWork');
    // Past the checks of this page: this host has no directory to ask.
    expect(await code(checkCompany(company))).toBe('notFound');
  });

});
