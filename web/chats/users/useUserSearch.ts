// The server's user search behind a search field: 300 ms after the last change, cancelled by the
// next change, at least 2 characters. null means "no server result" (the field is too short).
import { useEffect, useState } from 'react';
import type { User } from '../../session';
import { USER_SEARCH_MIN, searchUsers } from './usersApi';

export const USER_SEARCH_DELAY_MS = 300;

export function useUserSearch(query: string, search: typeof searchUsers = searchUsers): User[] | null {
  const [result, setResult] = useState<{ query: string; users: User[] } | null>(null);
  useEffect(() => {
    if (query.length < USER_SEARCH_MIN) {
      setResult(null);
      return;
    }
    const controller = new AbortController();
    const timer = setTimeout(() => {
      search(query, controller.signal).then(
        (users) => !controller.signal.aborted && setResult({ query, users }),
        () => !controller.signal.aborted && setResult({ query, users: [] }),
      );
    }, USER_SEARCH_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [query, search]);
  if (query.length < USER_SEARCH_MIN) return null;
  // A result for an earlier text stays shown until the new one arrives.
  return result ? result.users : null;
}
