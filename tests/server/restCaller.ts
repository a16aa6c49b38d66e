// For the fake server's own tests: REST calls with a user's access token, answered as status and
// parsed JSON body.
import type { FakeServer } from './app';

export type RestCall = (method: string, path: string, body?: unknown) => Promise<{ status: number; body: any }>;

export function restAs(server: FakeServer, token: string): RestCall {
  return async (method, path, body) => {
    const response = await fetch(server.url + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text ? JSON.parse(text) : undefined };
  };
}
