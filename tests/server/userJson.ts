// A fake user in the JSON mapping of the wire schema's `User`.
import type { FakeUser } from './state';

export function userJson(user: FakeUser): Record<string, unknown> {
  return {
    id: user.id,
    ...(user.phone ? { phone: user.phone } : {}),
    ...(user.name ? { displayName: user.name } : {}),
    ...(user.username ? { username: user.username } : {}),
    ...user.extra,
  };
}
