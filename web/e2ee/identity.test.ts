import { describe, expect, it } from 'vitest';
import { deviceIdOfIdentity, groupIdOf, toHex } from './identity';

const utf8 = (text: string) => new TextEncoder().encode(text);

describe('groupIdOf', () => {
  it.each([
    ['0bc42e6d-6524-4f7b-9161-eb428da98aff', '0bc42e6d65244f7b9161eb428da98aff'],
    ['0BC42E6D-6524-4F7B-9161-EB428DA98AFF', '0bc42e6d65244f7b9161eb428da98aff'],
    ['0bc42e6d65244f7b9161eb428da98aff', '0bc42e6d65244f7b9161eb428da98aff'],
  ])('%s is the 16 bytes of its UUID', (chatId, hex) => {
    expect(toHex(groupIdOf(chatId))).toBe(hex);
  });

  it.each(['c-open', '', '0bc42e6d-6524-4f7b-9161-eb428da98af', '0bc42e6d-6524-4f7b-9161-eb428da98affa', 'zbc42e6d-6524-4f7b-9161-eb428da98aff'])(
    '%j is refused',
    (chatId) => {
      expect(() => groupIdOf(chatId)).toThrow(`bad chat id ${chatId}`);
    },
  );
});

describe('deviceIdOfIdentity', () => {
  it.each([
    ['u1/d1', 'd1'],
    ['u1/d1/x', 'd1/x'],
    ['u1', null],
    ['/d1', null],
    ['u1/', null],
  ])('%s -> %s', (identity, deviceId) => {
    expect(deviceIdOfIdentity(utf8(identity))).toBe(deviceId);
  });
});
