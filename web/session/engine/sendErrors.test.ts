import { afterEach, expect, it } from 'vitest';
import { ApiError, WsError } from '../api';
import { E2eeHeld, E2eeServerFailed } from './e2eeBridge';
import { isOfflineError } from './sendErrors';

afterEach(() => {
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => true });
});

// With the browser online: which failures keep a send waiting for the connection, and which mark it failed.
it.each<[string, unknown, boolean]>([
  ['a request that never reached the network', new TypeError('Failed to fetch'), true],
  ['a socket that closed', new WsError('closed'), true],
  ['a gateway answering for a server that is down (503, no body)', new ApiError(503, 'http_503'), true],
  ['a gateway that timed out (504)', new ApiError(504, 'http_504'), true],
  ['a bad gateway (502)', new ApiError(502, 'http_502'), true],
  ['the server saying it is unavailable over the socket', new WsError('unavailable'), true],
  ['the server saying it is unavailable over REST', new ApiError(503, 'unavailable'), true],
  ['an internal error of the server (it may have stored the message)', new ApiError(500, 'internal'), false],
  ['a refusal of the message', new ApiError(403, 'forbidden'), false],
  ['a rate limit', new WsError('rate_limited'), false],
  ['a change of members not yet in the chat\'s group', new E2eeHeld(), true],
  ['an internal error of a call the sealing made (nothing of the message went out)', new E2eeServerFailed(new ApiError(500, 'internal')), true],
])('%s: waits = %s', (_name, error, waits) => {
  expect(isOfflineError(error)).toBe(waits);
});

it('with the browser offline every failure waits', () => {
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => false });
  expect(isOfflineError(new ApiError(403, 'forbidden'))).toBe(true);
});
