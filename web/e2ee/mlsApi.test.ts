// How the server's answers and refusals map to the MLS calls' results.
import { describe, expect, it } from 'vitest';
import { ApiError } from '../session';
import { createMlsApi, type Rest } from './mlsApi';

const failing = (status: number, code: string): Rest => async () => {
  throw new ApiError(status, code);
};
const answering = (body: unknown): Rest => async () => body;
const noLog = () => undefined;

describe('chatState', () => {
  it.each([
    [404, 'not_found', false, 'none'],
    [400, 'not_encrypted', false, 'none'],
    [400, 'invalid_argument', false, 'none'],
    [400, 'not_encrypted', true, 'none'],
    [404, 'not_found', true, 'thrown'],
    [400, 'invalid_argument', true, 'thrown'],
    [500, 'internal', false, 'thrown'],
  ])('%i %s (required %s) -> %s', async (status, code, required, outcome) => {
    const api = createMlsApi(failing(status, code), noLog);
    const result = api.chatState('c', required).then(
      (state) => (state === null ? 'none' : 'state'),
      () => 'thrown',
    );
    expect(await result).toBe(outcome);
  });

  it('reads the device lists', async () => {
    const api = createMlsApi(
      answering({
        exists: true,
        members: [{ device_id: 'd1', user_id: 'u1', signature_key: 'AQI=' }],
        missing: [],
        stale: ['d9'],
        unready_users: ['u3'],
      }),
      noLog,
    );
    expect(await api.chatState('c')).toEqual({
      exists: true,
      members: [{ deviceId: 'd1', userId: 'u1', signatureKey: Uint8Array.from([1, 2]) }],
      missing: [],
      stale: ['d9'],
      unreadyUsers: ['u3'],
      unready: [],
    });
  });
});

describe('postCommit', () => {
  const body = { commit: Uint8Array.of(1), groupInfo: Uint8Array.of(2) };
  it.each([
    [409, 'stale_epoch', { ok: false, stale: true }],
    [409, 'conflict', { ok: false, stale: false }],
    [412, 'device_not_registered', { ok: false, stale: false }],
    [400, 'invalid_argument', { ok: false, stale: false }],
    [404, 'not_found', { ok: false, stale: false }],
  ])('%i %s', async (status, code, answer) => {
    const logged: unknown[] = [];
    const api = createMlsApi(failing(status, code), (...args) => logged.push(args));
    expect(await api.postCommit('c', body)).toEqual(answer);
    expect(logged).toHaveLength(answer.stale ? 0 : 1);
  });

  it('passes other failures on and reads the seq of an accepted commit', async () => {
    await expect(createMlsApi(failing(500, 'internal'), noLog).postCommit('c', body)).rejects.toThrow('internal');
    expect(await createMlsApi(answering({ seq: '17' }), noLog).postCommit('c', body)).toEqual({ ok: true, seq: 17 });
  });
});

it('a server without MLS answers the device publish with null', async () => {
  expect(await createMlsApi(failing(404, 'not_found'), noLog).publishDevice(Uint8Array.of(1))).toBeNull();
  expect(await createMlsApi(answering({}), noLog).publishDevice(Uint8Array.of(1))).toBe(0);
});
