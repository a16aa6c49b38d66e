// The address to come back to after login, kept in session storage for one use.

const RETURN_PATH_KEY = 'velmor.after_login';

/** Only a path of this page: one leading "/" not followed by "/" or "\" (no other origin). */
export function isSafeReturnPath(path: string | null): path is string {
  return !!path && path.startsWith('/') && path[1] !== '/' && path[1] !== '\\';
}

export function storeReturnPath(pathAndQuery: string): void {
  try {
    sessionStorage.setItem(RETURN_PATH_KEY, pathAndQuery);
  } catch {
    // no session storage: after login the user lands on "/"
  }
}

/** Reads and removes the stored path; anything missing, unreadable or foreign gives "/". */
export function takeReturnPath(): string {
  let stored: string | null = null;
  try {
    stored = sessionStorage.getItem(RETURN_PATH_KEY);
    sessionStorage.removeItem(RETURN_PATH_KEY);
  } catch {
    return '/';
  }
  return isSafeReturnPath(stored) ? stored : '/';
}
