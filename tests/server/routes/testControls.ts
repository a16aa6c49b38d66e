// Test-only controls under /test/ (never under /v1/): seed the world and make the server misbehave.
import type { RouteApi } from '../app';
import { apiError, json, type Reply } from '../http';
import { userJson } from '../userJson';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export default function register({ route, state, controls, realtime }: RouteApi): void {
  /** {id?, phone?, name?, username?, extra?} -> the user */
  route('POST', '/test/users', ({ body }) => {
    const b = asBody(body);
    const user = state.addUser({
      id: text(b.id),
      phone: text(b.phone),
      name: text(b.name),
      username: text(b.username),
      extra: asBody(b.extra),
    });
    return json(200, userJson(user));
  });

  /** {user_id, device_id?} -> the login answer (access and refresh tokens) */
  route('POST', '/test/sessions', ({ body }) => {
    const b = asBody(body);
    const userId = text(b.user_id);
    if (!userId || !state.users.has(userId)) return apiError(404, 'not_found', 'no such user');
    return json(200, state.issueSession(userId, text(b.device_id)));
  });

  /** {access_token} -> makes that access token expire now */
  route('POST', '/test/expire-access', ({ body }) => {
    const session = state.sessionForAccess(text(asBody(body).access_token) ?? '');
    if (!session) return apiError(404, 'not_found', 'no live session for that token');
    state.expireAccess(session.id);
    return json(204);
  });

  /** {method, path, status, body?, times?} -> the next `times` such REST calls get this reply */
  route('POST', '/test/rest-override', ({ body }) => {
    const b = asBody(body);
    const reply: Reply = { status: Number(b.status ?? 500), body: b.body };
    controls.overrideRest(text(b.method) ?? 'GET', text(b.path) ?? '/', reply, Number(b.times ?? 1));
    return json(204);
  });

  /** {count, status?} -> refuse the next `count` realtime handshakes */
  route('POST', '/test/refuse-handshakes', ({ body }) => {
    const b = asBody(body);
    controls.refuseHandshakes = Number(b.count ?? 1);
    controls.refuseHandshakeStatus = Number(b.status ?? 401);
    return json(204);
  });

  /** {user_id?} -> drop the realtime sockets (of one user, or all) */
  route('POST', '/test/drop-sockets', ({ body }) => {
    realtime.dropSockets(text(asBody(body).user_id));
    return json(204);
  });
}
