import { describe, expect, it } from 'vitest';
import {
  ApiError,
  WsError,
  apiErrorFromResponse,
  isRateLimited,
  isTransient,
  rateLimitWait,
  retryBackoff,
} from './errors';

const respond = (status: number, body: string, headers: Record<string, string> = {}) =>
  new Response(body, { status, headers });

describe('apiErrorFromResponse', () => {
  it.each([
    [
      'a full body',
      respond(429, '{"error":"rate_limited","message":"slow down","retry_after":5,"request_id":"r1"}', {
        'Retry-After': '99',
        'X-Request-Id': 'h1',
      }),
      { status: 429, code: 'rate_limited', message: 'slow down', retryAfter: 5, requestId: 'r1' },
    ],
    ['no error code', respond(502, '<html>bad gateway</html>'), { code: 'http_502', message: 'http_502' }],
    ['a header wait', respond(503, '{}', { 'Retry-After': '7' }), { retryAfter: 7 }],
    ['a zero header wait', respond(503, '{}', { 'Retry-After': '0' }), { retryAfter: undefined }],
    [
      'a date header wait',
      respond(503, '{}', { 'Retry-After': 'Wed, 21 Oct 2026 07:28:00 GMT' }),
      { retryAfter: undefined },
    ],
    ['an empty request id', respond(500, '{"request_id":""}', { 'X-Request-Id': 'h2' }), { requestId: 'h2' }],
    ['no request id at all', respond(404, '{"error":"not_found"}'), { requestId: undefined, code: 'not_found' }],
  ])('%s', async (_, response, expected) => {
    const error = await apiErrorFromResponse(response);
    expect(error).toBeInstanceOf(ApiError);
    for (const [field, value] of Object.entries(expected)) {
      expect(error[field as keyof ApiError], field).toEqual(value);
    }
  });
});

describe('error predicates', () => {
  it.each([
    [new WsError('rate_limited'), true, false],
    [new WsError('internal'), false, true],
    [new WsError('timeout', 'request timed out'), false, true],
    [new WsError('unavailable'), false, true],
    [new WsError('closed'), false, false],
    [new ApiError(429, 'rate_limited'), false, false],
  ])('%s', (error, rateLimited, transient) => {
    expect(isRateLimited(error)).toBe(rateLimited);
    expect(isTransient(error)).toBe(transient);
  });

  it('uses the code when the message is empty', () => {
    expect(new WsError('offline').message).toBe('offline');
    expect(new ApiError(401, 'unauthorized', 'not signed in').message).toBe('not signed in');
  });
});

describe('waits', () => {
  it.each([
    [0, 0, 2_000],
    [0, 0.999999, 2_499],
    [1, 0, 4_000],
    [5, 0.99, 60_000 + 14_850],
    [40, 0, 60_000],
  ])('retryBackoff(%s, %s) = %s', (attempt, random, expected) => {
    expect(retryBackoff(attempt, () => random)).toBe(expected);
  });

  it.each([
    [0, 1_000],
    [-5, 1_000],
    [2_500, 2_500],
    [120_000, 30_000],
  ])('rateLimitWait(%s) = %s', (ms, expected) => {
    expect(rateLimitWait(ms)).toBe(expected);
  });
});
