// People: user search and profiles, contacts, blocks, privacy and reports.
import { create, toJson } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { userWorldOf } from '../userWorld';
import { ContactListSchema, UserListSchema, UserSchema } from '../wire';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const LAST_SEEN = ['everyone', 'contacts', 'nobody'];
const GROUP_ADD = ['everyone', 'contacts'];
const MAX_SEARCH = 50;

export default function register({ route, state }: RouteApi): void {
  const world = userWorldOf(state);

  /** Users whose name, username or phone holds the query (digits of the query for the phone). */
  route('GET', '/v1/users', ({ session, url }) => {
    const query = (url.searchParams.get('q') ?? '').trim().toLowerCase().replace(/^@/, '');
    const limit = Math.max(1, Math.min(MAX_SEARCH, Number(url.searchParams.get('limit') ?? 20) || 20));
    if (query.length < 2) return json(200, { users: [] });
    const digits = query.replace(/\D/g, '');
    const viewer = session!.userId;
    const found = [...state.users.values()]
      .filter(
        (user) =>
          user.name.toLowerCase().includes(query) ||
          user.username.toLowerCase().includes(query) ||
          (digits.length >= 3 && user.phone.replace(/\D/g, '').includes(digits)),
      )
      .slice(0, limit)
      .map((user) => world.userFor(user, viewer));
    return json(200, toJson(UserListSchema, { $typeName: 'messenger.v1.UserList', users: found }));
  });

  route('GET', '/v1/users/:userId', ({ session, params }) => {
    const user = state.users.get(params.userId);
    if (!user) return apiError(404, 'not_found', 'no such user');
    return json(200, toJson(UserSchema, world.userFor(user, session!.userId)));
  });

  route('GET', '/v1/contacts', ({ session }) => {
    const viewer = session!.userId;
    const contacts = (world.contacts.get(viewer) ?? []).map((contact) => {
      const user = contact.userId ? state.users.get(contact.userId) : undefined;
      return { phone: contact.phone, name: contact.name, ...(user ? { user: world.userFor(user, viewer) } : {}) };
    });
    return json(200, toJson(ContactListSchema, create(ContactListSchema, { contacts })));
  });

  route('GET', '/v1/blocks', ({ session }) => {
    const viewer = session!.userId;
    const users = [...(world.blocks.get(viewer) ?? [])]
      .map((id) => state.users.get(id))
      .filter((user) => user !== undefined)
      .map((user) => world.userFor(user, viewer));
    return json(200, toJson(UserListSchema, { $typeName: 'messenger.v1.UserList', users }));
  });

  route('PUT', '/v1/blocks/:userId', ({ session, params }) => {
    if (!state.users.has(params.userId)) return apiError(404, 'not_found', 'no such user');
    const blocked = world.blocks.get(session!.userId) ?? new Set<string>();
    blocked.add(params.userId);
    world.blocks.set(session!.userId, blocked);
    return json(204);
  });

  route('DELETE', '/v1/blocks/:userId', ({ session, params }) => {
    world.blocks.get(session!.userId)?.delete(params.userId);
    return json(204);
  });

  route('GET', '/v1/users/me/privacy', ({ session }) =>
    json(200, world.privacy.get(session!.userId) ?? { last_seen_visibility: 'everyone', group_add_visibility: 'everyone' }),
  );

  route('PUT', '/v1/users/me/privacy', ({ session, body }) => {
    const b = asBody(body);
    const lastSeen = String(b.last_seen_visibility);
    const groupAdd = String(b.group_add_visibility);
    if (!LAST_SEEN.includes(lastSeen) || !GROUP_ADD.includes(groupAdd)) return apiError(400, 'invalid_argument', 'visibility');
    const privacy = { last_seen_visibility: lastSeen, group_add_visibility: groupAdd };
    world.privacy.set(session!.userId, privacy);
    return json(200, privacy);
  });

  route('POST', '/v1/reports', ({ session, body }) => {
    const b = asBody(body);
    if (typeof b.user_id !== 'string' || !state.users.has(b.user_id)) return apiError(404, 'not_found', 'no such user');
    if (typeof b.reason !== 'string' || b.reason === '') return apiError(400, 'invalid_argument', 'reason');
    world.reports.push({
      reporterId: session!.userId,
      userId: b.user_id,
      chatId: typeof b.chat_id === 'string' ? b.chat_id : '',
      reason: b.reason,
      ...(typeof b.comment === 'string' ? { comment: b.comment } : {}),
      block: b.block === true,
    });
    if (b.block === true) {
      const blocked = world.blocks.get(session!.userId) ?? new Set<string>();
      blocked.add(b.user_id);
      world.blocks.set(session!.userId, blocked);
    }
    return json(204);
  });
}
