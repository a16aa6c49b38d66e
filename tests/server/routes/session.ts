// Token refresh with rotation and the current user.
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { userJson } from '../userJson';

export default function register({ route, state }: RouteApi): void {
  route(
    'POST',
    '/v1/auth/refresh',
    ({ body }) => {
      const token = (body as { refresh_token?: unknown } | undefined)?.refresh_token;
      if (typeof token !== 'string' || token === '') return apiError(400, 'invalid_argument', 'refresh_token missing');
      const answer = state.refresh(token);
      if ('tokens' in answer) return json(200, answer.tokens);
      return answer.refused === 'revoked'
        ? apiError(401, 'session_revoked', 'the session was revoked')
        : apiError(401, 'unauthorized', 'refresh token not valid');
    },
    { auth: false },
  );

  route('GET', '/v1/users/me', ({ session }) => {
    const user = state.users.get(session!.userId);
    return user ? json(200, userJson(user, state.media)) : apiError(404, 'not_found', 'no such user');
  });
}
