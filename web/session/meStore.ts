// The current user.
import { create } from 'zustand';
import { ApiClient } from './apiClient';
import { useSessionState, SessionStore } from './sessionStore';

/** The fields of the wire schema's `User` that the frame relies on; the rest are carried along. */
export interface User {
  id: string;
  [field: string]: unknown;
}

interface MeState {
  me: User | null;
}

export const useMeStore = create<MeState>()(() => ({ me: null }));

export const MeStore = {
  getMe: (): User | null => useMeStore.getState().me,
  setMe: (user: User | null): void => useMeStore.setState({ me: user }),
};

export async function fetchMe(): Promise<User> {
  const body = (await ApiClient.get<Record<string, unknown>>('/v1/users/me')) ?? {};
  const user: User = { ...body, id: typeof body.id === 'string' ? body.id : '' };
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
