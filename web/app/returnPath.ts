// The address to come back to after login, kept in session storage for one use, with the user
// whose session ended there: another user signing in next lands on "/", never on her address (an
// invite link there would open her dialog for him). An address stored while the page had no
// session yet is whoever's signs in.

const RETURN_PATH_KEY = 'velmor.after_login';

/** Only a path of this page: one leading "/" not followed by "/" or "\" (no other origin). */
export function isSafeReturnPath(path: string | null): path is string {
  return !!path && path.startsWith('/') && path[1] !== '/' && path[1] !== '\\';
}

/** `user`: whose session ended at this address (null: the page had none). */
export function storeReturnPath(pathAndQuery: string, user: string | null = null): void {
  try {
    sessionStorage.setItem(RETURN_PATH_KEY, JSON.stringify({ path: pathAndQuery, user }));
  } catch {
    // no session storage: after login the user lands on "/"
  }
}

/** The stored path and its user; a plain path (as earlier versions stored it) is nobody's. */
function readStored(text: string | null): { path: string | null; user: string | null } {
  if (text === null || !text.startsWith('{')) return { path: text, user: null };
  try {
    const value = JSON.parse(text) as { path?: unknown; user?: unknown };
    return { path: typeof value.path === 'string' ? value.path : null, user: typeof value.user === 'string' ? value.user : null };
  } catch {
    return { path: null, user: null };
  }
}

/** Reads and removes the stored path; anything missing, unreadable, foreign or another user's gives "/". */
export function takeReturnPath(userId: string | null = null): string {
  let stored: string | null = null;
  try {
    stored = sessionStorage.getItem(RETURN_PATH_KEY);
    sessionStorage.removeItem(RETURN_PATH_KEY);
  } catch {
    return '/';
  }
  const { path, user } = readStored(stored);
  if (user !== null && user !== userId) return '/';
  return isSafeReturnPath(path) ? path : '/';
}
