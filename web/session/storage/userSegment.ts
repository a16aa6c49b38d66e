// A user id as one segment of a storage key or database name.

/** Encoded, with "." escaped too: a "." or ":" inside the id cannot reach into another user's keys. */
export function userSegment(userId: string): string {
  return encodeURIComponent(userId).replace(/\./g, '%2E');
}
