import { Avatar } from '../../core/ui';
import type { User } from '../../session';
import { displayName } from './displayName';

export function UserAvatar({ user, size = 52, online = false }: { user: User; size?: number; online?: boolean }) {
  return <Avatar url={user.avatarUrl} seed={user.id} name={displayName(user)} size={size} online={online} person />;
}
