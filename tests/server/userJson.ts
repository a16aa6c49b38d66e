// A fake user in the JSON mapping of the wire schema's `User`.
import type { MediaStore } from './media';
import type { FakeUser } from './state';

export function userJson(user: FakeUser, media: MediaStore): Record<string, unknown> {
  // A stored address would expire; the photo's address is made now, as long as the file is kept.
  const avatarUrl = user.avatarAttachmentId ? media.attachment(user.avatarAttachmentId)?.url : undefined;
  return {
    id: user.id,
    ...(user.phone ? { phone: user.phone } : {}),
    ...(user.name ? { displayName: user.name } : {}),
    ...(user.username ? { username: user.username } : {}),
    ...user.extra,
    ...(avatarUrl ? { avatarUrl } : {}),
  };
}
