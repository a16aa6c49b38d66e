// The one road to the messaging server's REST interface: application headers, the bearer token,
// and one refresh-and-retry when the server refuses the token. Each exchange with the server, its
// body included, has the request time limit: one that gets no answer fails with a TimeoutError.
import { API_BASE } from './constants';
import { appHeaders } from './appHeaders';
import { ApiError, apiErrorFromResponse, isAccountRemoved } from './errors';
import { SessionStore } from './sessionStore';
import { withTimeLimit } from './timeLimit';

export interface RequestOptions {
  method?: string;
  body?: unknown;
  auth?: boolean;
  signal?: AbortSignal;
}

/** One exchange: the response and its whole body, within the request time limit. */
function send(path: string, { method = 'GET', body, signal }: RequestOptions, token: string | null) {
  const headers = appHeaders(body !== undefined ? { 'Content-Type': 'application/json' } : undefined);
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return withTimeLimit(async (limited) => {
    const response = await fetch(API_BASE + path, {
      method,
      headers,
      body: body !== undefined ? JSON.stringify(body) : undefined,
      signal: limited,
    });
    return { response, text: await response.text() };
  }, signal);
}

async function request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T | undefined> {
  const auth = options.auth ?? true;
  let token: string | null = null;
  if (auth) {
    token = await SessionStore.getAccessToken();
    if (!token) throw new ApiError(401, 'unauthorized', 'not signed in');
  }
  let { response, text } = await send(path, options, token);
  if (response.status === 401 && auth) {
    const refreshed = await SessionStore.refresh();
    if (!refreshed) throw new ApiError(401, 'unauthorized', 'session expired');
    ({ response, text } = await send(path, options, refreshed.access));
  }
  if (!response.ok) {
    const error = await apiErrorFromResponse(new Response(text, { status: response.status, headers: response.headers }));
    if (auth && isAccountRemoved(error.status, error.code)) SessionStore.markRemoved();
    throw error;
  }
  if (response.status === 204) return undefined;
  return text === '' ? undefined : (JSON.parse(text) as T);
}

export const ApiClient = {
  request,
  get: <T = unknown>(path: string, signal?: AbortSignal) => request<T>(path, { signal }),
  post: <T = unknown>(path: string, body: unknown, opts: { auth?: boolean; signal?: AbortSignal } = {}) =>
    request<T>(path, { method: 'POST', body, ...opts }),
  put: <T = unknown>(path: string, body: unknown) => request<T>(path, { method: 'PUT', body }),
  patch: <T = unknown>(path: string, body: unknown) => request<T>(path, { method: 'PATCH', body }),
  delete: <T = unknown>(path: string) => request<T>(path, { method: 'DELETE' }),
};
