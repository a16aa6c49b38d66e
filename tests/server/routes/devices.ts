// The devices of a user (one per live session), signing one out and signing out all others. Names
// and platforms come from the test control that opens a device's session; a session opened by a
// login of the client under test reports the platform of its requests.
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import type { FakeState } from '../state';

interface DeviceInfo {
  name: string;
  platform: string;
  signedInAt: number;
  lastSeenAt: number;
}

const infoByState = new WeakMap<FakeState, Map<string, DeviceInfo>>();

function deviceInfo(state: FakeState): Map<string, DeviceInfo> {
  let info = infoByState.get(state);
  if (!info) infoByState.set(state, (info = new Map()));
  return info;
}

export default function register({ route, state, realtime }: RouteApi): void {
  const info = deviceInfo(state);
  const liveSessionsOf = (userId: string) =>
    [...state.sessions.values()].filter((s) => s.userId === userId && !s.revoked);
  /** Ends the session; its device leaves the MLS service, and the members of its groups hear of it. */
  const revoke = (target: { id: string; deviceId: string }) => {
    realtime.revokeSession(target.id);
    for (const chatId of state.mls.forgetDevice(target.deviceId)) {
      const chat = state.chats.chats.get(chatId);
      if (chat) realtime.push(chat.members, { case: 'mlsChanged', value: { chatId } });
    }
  };

  route('GET', '/v1/devices', ({ session, req }) => {
    const platform = String(req.headers['x-app-platform'] ?? 'web');
    const devices = liveSessionsOf(session!.userId).map((s) => {
      const known = info.get(s.id);
      return {
        id: s.deviceId,
        name: known?.name ?? '',
        platform: known?.platform ?? platform,
        current: s.id === session!.id,
        last_seen_at_ms: known?.lastSeenAt ?? 0,
        signed_in_at_ms: known?.signedInAt ?? 0,
      };
    });
    return json(200, { devices });
  });

  route('DELETE', '/v1/devices/:deviceId', ({ session, params }) => {
    // Every live session of the device ends: a device signed in again under its id has more than one.
    const targets = liveSessionsOf(session!.userId).filter((s) => s.deviceId === params.deviceId);
    if (targets.length === 0) return apiError(404, 'not_found', 'no such device');
    if (targets.some((t) => t.id === session!.id)) return apiError(400, 'invalid_argument', 'use logout for this device');
    targets.forEach(revoke);
    return json(204);
  });

  route('POST', '/v1/devices/revoke-others', ({ session }) => {
    for (const other of liveSessionsOf(session!.userId)) if (other.id !== session!.id) revoke(other);
    return json(204);
  });

  /** {user_id, name, platform, last_seen_at_ms?, signed_in_at_ms?} -> the login body of a new device's session */
  route('POST', '/test/devices', ({ body }) => {
    const b = (body ?? {}) as Record<string, unknown>;
    const userId = typeof b.user_id === 'string' ? b.user_id : '';
    if (!state.users.has(userId)) return apiError(404, 'not_found', 'no such user');
    const answer = state.issueSession(userId);
    const opened = [...state.sessions.values()].find((s) => s.access === answer.access_token)!;
    info.set(opened.id, {
      name: typeof b.name === 'string' ? b.name : '',
      platform: typeof b.platform === 'string' ? b.platform : 'android',
      signedInAt: Number(b.signed_in_at_ms ?? Date.now()),
      lastSeenAt: Number(b.last_seen_at_ms ?? 0),
    });
    return json(200, answer);
  });
}
