// The current user.
import { create } from 'zustand';
import { ApiClient, SessionStore, decodeJson, useSessionState } from '../api';
import { UserSchema, type User } from '../realtime';

export type { User };

interface MeState {
  me: User | null;
}

export const useMeStore = create<MeState>()(() => ({ me: null }));

export const MeStore = {
  getState: useMeStore.getState,
  subscribe: useMeStore.subscribe,
  getMe: (): User | null => useMeStore.getState().me,
  setMe: (user: User | null): void => useMeStore.setState({ me: user }),
};

/** GET the current user, without storing it. */
export async function fetchUser(): Promise<User> {
  const body = await ApiClient.get('/v1/users/me');
  return decodeJson(UserSchema, body ?? {});
}

/** GET the current user and store it. */
export async function fetchMe(): Promise<User> {
  const user = await fetchUser();
  MeStore.setMe(user);
  return user;
}

export function myUserId(): string | undefined {
  return MeStore.getMe()?.id || SessionStore.getSession()?.userId || undefined;
}

export function useMyUserId(): string | undefined {
  const meId = useMeStore((state) => state.me?.id);
  const sessionUserId = useSessionState((state) => state.session?.userId);
  return meId || sessionUserId || undefined;
}
