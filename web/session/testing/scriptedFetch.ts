// Test helpers: a scripted fetch, and Web Locks whose lock another "tab" can hold.
import { vi } from 'vitest';
import { fakeWebLocks } from './webLocks';

export interface Call {
  url: string;
  method: string;
  headers: Headers;
  body: unknown;
}

type Reply = Response | ((init: RequestInit) => Response | Promise<Response>) | Error;

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(status === 204 ? null : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  });
}

/** Replies are taken in order (a function gets the request's options); every request is recorded. */
export function scriptFetch(...replies: Reply[]) {
  const calls: Call[] = [];
  const queue = [...replies];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    calls.push({
      url: String(input),
      method: init.method ?? 'GET',
      headers: new Headers(init.headers),
      body: typeof init.body === 'string' ? JSON.parse(init.body) : init.body,
    });
    const reply = queue.shift();
    if (!reply) throw new Error(`unexpected request ${String(input)}`);
    if (reply instanceof Error) throw reply;
    return typeof reply === 'function' ? reply(init) : reply;
  });
  vi.stubGlobal('fetch', fetchMock);
  return calls;
}

/** Web Locks with exclusive locks per name, shared by every "tab" of the test. */
export function installFakeLocks() {
  const locks = fakeWebLocks();
  vi.stubGlobal('navigator', { ...navigator, userAgent: navigator.userAgent, onLine: navigator.onLine, locks });
  return locks;
}

export function token(payload: Record<string, unknown>): string {
  const encode = (value: unknown) =>
    btoa(JSON.stringify(value)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  return `${encode({ alg: 'none' })}.${encode(payload)}.sig`;
}
