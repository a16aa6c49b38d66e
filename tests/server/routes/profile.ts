// The own profile: name, username and phone visibility, and the profile photo.
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { userJson } from '../userJson';

const USERNAME = /^[a-z0-9_]{3,32}$/;
const VISIBILITY: Record<string, string> = {
  everyone: 'PHONE_VISIBILITY_EVERYONE',
  contacts: 'PHONE_VISIBILITY_CONTACTS',
  nobody: 'PHONE_VISIBILITY_NOBODY',
};

export default function register({ route, state }: RouteApi): void {
  route('PATCH', '/v1/users/me', ({ session, body }) => {
    const user = state.users.get(session!.userId);
    if (!user) return apiError(404, 'not_found', 'no such user');
    const b = (body ?? {}) as Record<string, unknown>;
    if (b.display_name !== undefined) {
      if (typeof b.display_name !== 'string' || b.display_name.length > 64) return apiError(400, 'invalid_argument', 'display_name');
    }
    if (b.username !== undefined) {
      if (typeof b.username !== 'string' || !USERNAME.test(b.username)) return apiError(400, 'invalid_argument', 'username');
      const holder = [...state.users.values()].find((other) => other.username === b.username && other.id !== user.id);
      if (holder) return apiError(409, 'username_taken', 'username is taken');
    }
    if (b.phone_visibility !== undefined && !(String(b.phone_visibility) in VISIBILITY)) {
      return apiError(400, 'invalid_argument', 'phone_visibility');
    }
    if (typeof b.display_name === 'string') user.name = b.display_name;
    if (typeof b.username === 'string') user.username = b.username;
    if (b.phone_visibility !== undefined) user.extra.phoneVisibility = VISIBILITY[String(b.phone_visibility)];
    return json(200, userJson(user, state.media));
  });

  route('PUT', '/v1/users/me/avatar', ({ session, body }) => {
    const user = state.users.get(session!.userId);
    const attachmentId = (body as { attachment_id?: unknown } | undefined)?.attachment_id;
    const usable = typeof attachmentId === 'string' && state.chats.maySeeAttachment(session!.userId, attachmentId);
    if (!user || !usable || !state.media.attachment(attachmentId)) return apiError(404, 'not_found', 'no such attachment');
    user.avatarAttachmentId = attachmentId;
    return json(200, userJson(user, state.media));
  });

  route('DELETE', '/v1/users/me/avatar', ({ session }) => {
    const user = state.users.get(session!.userId);
    if (!user) return apiError(404, 'not_found', 'no such user');
    delete user.avatarAttachmentId;
    delete user.extra.avatarUrl;
    return json(200, userJson(user, state.media));
  });
}
