// The signed-in state of the active account, its single-flight token refresh shared by all tabs,
// and access tokens for the other accounts of the registry.
import { create } from 'zustand';
import {
  ACTIVE_ACCOUNT,
  KeyValueStore,
  PERSONAL_ACCOUNT_ID,
  ScopedStore,
  hasWebLocks,
  readAccounts,
  scopedKey,
  withWebLock,
} from '../storage';
import { API_BASE, DEFAULT_API_BASE } from './constants';
import { appHeaders } from './appHeaders';
import { apiErrorFromResponse, isAccountRemoved } from './errors';
import { base64UrlToText } from './base64';
import { withTimeLimit } from './timeLimit';
import { claimProfile } from './profileUser';

export interface Session {
  userId: string;
  access: string;
  refresh: string;
  expiresAt: number;
}

export interface TokenResponse {
  user_id?: string;
  access_token: string;
  refresh_token: string;
  expires_in?: number;
}

export interface SessionState {
  session: Session | null;
  revoked: boolean;
  removed: boolean;
  /**
   * The server said the session is revoked (not only refused a refresh token, which a lost
   * answer to another tab's refresh can cause): only then does the session's data go.
   */
  revokedByServer: boolean;
}

export type AccessResult = { access: string } | { gone: 'removed' | 'expired' } | null;

const SESSION_KEY = 'session';
/**
 * Why the stored session ended, written before the session is removed: another tab of the account
 * reads it with the removal and ends its session the same way (absent: a plain sign-out).
 */
const SESSION_END_KEY = 'session.ended';
type SessionEnd = 'refused' | 'revoked' | 'removed';
/** The error code of a refresh refused because the server revoked the session. */
const SESSION_REVOKED = 'session_revoked';
const REFRESH_LOCK = 'velmor-refresh';
const REFRESH_PATH = '/v1/auth/refresh';
/** A token is used while more than this much of it remains. */
export const REFRESH_MARGIN_MS = 60_000;
/** Lifetime assumed when a token response carries no usable `expires_in`. */
const DEFAULT_LIFETIME_S = 900;
/** Without Web Locks, how long a refused refresh waits for another tab's new tokens to show up. */
export const RACE_GRACE_MS = 2_000;

export const useSessionState = create<SessionState>()(() => ({
  session: ScopedStore.getJson<Session>(SESSION_KEY),
  revoked: false,
  removed: false,
  revokedByServer: false,
}));

function lifetimeSeconds(expiresIn: unknown): number {
  // A missing or nonsensical lifetime would make every request refresh first.
  return typeof expiresIn === 'number' && Number.isFinite(expiresIn) && expiresIn > 0
    ? expiresIn
    : DEFAULT_LIFETIME_S;
}

function sessionFromResponse(response: TokenResponse, userId: string): Session {
  return {
    userId,
    access: response.access_token,
    refresh: response.refresh_token,
    expiresAt: Date.now() + lifetimeSeconds(response.expires_in) * 1000,
  };
}

function readStoredSession(accountId: string = ACTIVE_ACCOUNT.id): Session | null {
  const stored = KeyValueStore.getJson<Session>(scopedKey(SESSION_KEY, accountId));
  return stored && typeof stored === 'object' ? stored : null;
}

function postRefresh(base: string, refreshToken: string, signal?: AbortSignal): Promise<Response> {
  return fetch(base + REFRESH_PATH, {
    method: 'POST',
    headers: appHeaders({ 'Content-Type': 'application/json' }),
    body: JSON.stringify({ refresh_token: refreshToken }),
    signal,
  });
}

function adoptStored(stored: Session | null): void {
  if (stored) claimProfile(stored.userId);
  useSessionState.setState({ session: stored, ...(stored ? { revoked: false, removed: false, revokedByServer: false } : {}) });
}

function sessionEnd(revoked: boolean, removed: boolean, byServer: boolean): SessionEnd | null {
  if (removed) return 'removed';
  if (!revoked) return null;
  return byServer ? 'revoked' : 'refused';
}

/** Another tab ended the session: the same flags as there, so that its data goes only where it went there. */
function adoptEnded(): void {
  const end = ScopedStore.get(SESSION_END_KEY) as SessionEnd | null;
  const removed = end === 'removed';
  const revoked = removed || end === 'revoked' || end === 'refused';
  useSessionState.setState({ session: null, revoked, removed, revokedByServer: removed || end === 'revoked' });
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

let pendingRefresh: Promise<Session | null> | null = null;

/**
 * `staleRefresh` is the refresh token the caller saw when it asked. If the stored tokens differ
 * from it by the time the lock is ours, another tab has refreshed meanwhile: use its tokens. (The
 * storage event may already have brought them into this page, so comparing with the in-memory
 * session alone would miss it and spend a needless refresh.)
 */
async function refreshUnderLock(staleRefresh: string | undefined): Promise<Session | null> {
  const current = useSessionState.getState().session;
  const stored = readStoredSession();
  if (current && stored && (stored.refresh !== current.refresh || stored.refresh !== staleRefresh)) {
    adoptStored(stored);
    return stored;
  }
  if (!current) return null;

  const response = await postRefresh(API_BASE, current.refresh);
  if (response.status === 401) {
    // Two tabs without Web Locks may refresh at once; the loser's old token is refused. If the
    // winner's tokens arrive, that is not a revocation and must not wipe the account's data.
    const winner = await newerStoredSession(current.refresh);
    if (winner) {
      adoptStored(winner);
      return winner;
    }
    const { code } = await apiErrorFromResponse(response);
    SessionStore.signOut({ revoked: true, byServer: code === SESSION_REVOKED });
    return null;
  }
  if (!response.ok) {
    const error = await apiErrorFromResponse(response);
    if (isAccountRemoved(error.status, error.code)) {
      SessionStore.markRemoved();
      return null;
    }
    throw error;
  }
  const body = (await response.json()) as TokenResponse;
  return SessionStore.saveTokenResponse(body, current.userId);
}

async function newerStoredSession(sentRefresh: string): Promise<Session | null> {
  const check = () => {
    const stored = readStoredSession();
    return stored && stored.refresh !== sentRefresh ? stored : null;
  };
  const now = check();
  if (now || hasWebLocks()) return now;
  await delay(RACE_GRACE_MS);
  return check();
}

function hasTimeLeft(session: Session): boolean {
  return session.expiresAt - Date.now() > REFRESH_MARGIN_MS;
}

let followingOtherTabs: (() => void) | null = null;

export const SessionStore = {
  getSession(): Session | null {
    return useSessionState.getState().session;
  },

  setSession(session: Session | null, revoked = false, removed = false, byServer = false): void {
    if (!session) ScopedStore.set(SESSION_END_KEY, sessionEnd(revoked, removed, byServer));
    // Before the session shows: nothing of a previous user may reach the next screens.
    if (session) claimProfile(session.userId);
    ScopedStore.setJson(SESSION_KEY, session);
    if (session) ScopedStore.set(SESSION_END_KEY, null);
    useSessionState.setState({
      session,
      revoked: session ? false : revoked,
      removed: session ? false : removed,
      revokedByServer: session ? false : revoked && byServer,
    });
  },

  saveTokenResponse(response: TokenResponse, userId?: string): Session {
    const user = response.user_id || userId || SessionStore.getSession()?.userId || '';
    const session = sessionFromResponse(response, user);
    SessionStore.setSession(session);
    return session;
  },

  /** `byServer`: the server stated the revocation (see `SessionState.revokedByServer`). */
  signOut({
    revoked = false,
    removed = false,
    byServer = false,
  }: { revoked?: boolean; removed?: boolean; byServer?: boolean } = {}): void {
    SessionStore.setSession(null, revoked || removed, removed, byServer || removed);
  },

  markRemoved(): void {
    SessionStore.setSession(null, true, true, true);
  },

  clearRevoked(): void {
    useSessionState.setState({ revoked: false, revokedByServer: false });
  },

  /** One refresh at a time in this page, and under the account's Web Lock across tabs. */
  refresh(): Promise<Session | null> {
    if (!pendingRefresh) {
      const staleRefresh = SessionStore.getSession()?.refresh;
      pendingRefresh = withWebLock(scopedKey(REFRESH_LOCK), () => refreshUnderLock(staleRefresh)).finally(
        () => {
          pendingRefresh = null;
        },
      );
    }
    return pendingRefresh;
  },

  async getAccessToken(): Promise<string | null> {
    const session = SessionStore.getSession();
    if (!session) return null;
    if (hasTimeLeft(session)) return session.access;
    const refreshed = await SessionStore.refresh();
    return refreshed ? refreshed.access : null;
  },

  deviceIdFromToken(): string | null {
    const token = SessionStore.getSession()?.access;
    if (!token) return null;
    try {
      const payload = JSON.parse(base64UrlToText(token.split('.')[1] ?? '')) as { did?: unknown };
      return typeof payload?.did === 'string' && payload.did !== '' ? payload.did : null;
    } catch {
      return null;
    }
  },

  /** `accountId` here and below: the personal account's id or a work account's `key`. */
  getSessionFor(accountId: string): Session | null {
    return accountId === ACTIVE_ACCOUNT.id ? SessionStore.getSession() : readStoredSession(accountId);
  },

  saveTokenResponseFor(accountId: string, response: TokenResponse, userId?: string): Session {
    const session = sessionFromResponse(response, response.user_id || userId || '');
    if (accountId === ACTIVE_ACCOUNT.id) SessionStore.setSession(session);
    else KeyValueStore.setJson(scopedKey(SESSION_KEY, accountId), session);
    return session;
  },

  serverUrlFor(accountId: string): string {
    if (accountId === PERSONAL_ACCOUNT_ID) return DEFAULT_API_BASE;
    const account = readAccounts().work.find((entry) => entry.key === accountId);
    return account ? account.serverUrl.replace(/\/$/, '') : '';
  },

  async getAccessFor(accountId: string): Promise<AccessResult> {
    if (accountId === ACTIVE_ACCOUNT.id) {
      const access = await SessionStore.getAccessToken();
      if (access) return { access };
      return { gone: useSessionState.getState().removed ? 'removed' : 'expired' };
    }
    const first = readStoredSession(accountId);
    if (!first) return { gone: 'expired' };
    if (hasTimeLeft(first)) return { access: first.access };
    try {
      return await withWebLock(scopedKey(REFRESH_LOCK, accountId), async (): Promise<AccessResult> => {
        const stored = readStoredSession(accountId);
        if (!stored) return { gone: 'expired' };
        if (hasTimeLeft(stored)) return { access: stored.access };
        // Another account's server is asked within the time limit, so that it holds its lock no longer.
        return await withTimeLimit(async (signal): Promise<AccessResult> => {
          const response = await postRefresh(SessionStore.serverUrlFor(accountId), stored.refresh, signal);
          if (response.status === 401) return { gone: 'expired' };
          if (!response.ok) {
            const error = await apiErrorFromResponse(response);
            return isAccountRemoved(error.status, error.code) ? { gone: 'removed' } : null;
          }
          const body = (await response.json()) as TokenResponse;
          return { access: SessionStore.saveTokenResponseFor(accountId, body, stored.userId).access };
        });
      });
    } catch {
      return null;
    }
  },

  /** Follows refreshes and sign-outs that other tabs make to this account's stored session. */
  followOtherTabs(): void {
    if (followingOtherTabs) return;
    followingOtherTabs = ScopedStore.onChange(SESSION_KEY, () => {
      const stored = readStoredSession();
      if (stored?.refresh === SessionStore.getSession()?.refresh) return;
      if (stored) adoptStored(stored);
      else adoptEnded();
    });
  },
};

/** Start-up: the stored session was loaded with the store; from now on follow other tabs. */
export function initSession(): void {
  const stored = readStoredSession();
  if (stored) claimProfile(stored.userId, { adopt: true });
  useSessionState.setState({ session: stored, revoked: false, removed: false, revokedByServer: false });
  SessionStore.followOtherTabs();
}

export const useHasSession = (): boolean => useSessionState((state) => state.session !== null);
export const useRevoked = (): boolean => useSessionState((state) => state.revoked);
export const useRemoved = (): boolean => useSessionState((state) => state.removed);
