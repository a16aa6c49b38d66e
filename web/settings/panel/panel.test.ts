import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PhoneVisibility } from '../../session';
import { profileChanges, usernameValid } from './profileForm';

const user = { displayName: 'Aida', username: 'aida', phoneVisibility: PhoneVisibility.CONTACTS };

describe('the profile form', () => {
  it.each([
    [{ name: 'Aida', username: 'aida', visibility: 'nobody' }, { phoneVisibility: 'nobody' }, 'only the visibility'],
    [{ name: '  Aida K ', username: 'aida', visibility: 'contacts' }, { displayName: 'Aida K' }, 'the trimmed name'],
    [{ name: 'Aida', username: '@Aida_2', visibility: 'contacts' }, { username: 'aida_2' }, 'the username without "@"'],
    [{ name: 'Aida', username: '', visibility: 'contacts' }, {}, 'an empty username is not sent'],
    [{ name: ' Aida ', username: '@aida', visibility: 'contacts' }, {}, 'nothing changed'],
  ] as const)('%o sends %o (%s)', (draft, expected, _why) => {
    expect(profileChanges(draft, user)).toEqual(expected);
  });

  it.each([
    ['', true],
    ['ab', false],
    ['@abc', true],
    ['a'.repeat(32), true],
    ['a'.repeat(33), false],
    ['aid-a', false],
  ])('username %j valid: %s', (username, valid) => {
    expect(usernameValid({ name: '', username, visibility: 'contacts' })).toBe(valid);
  });
});

describe('devices', () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date(2026, 5, 10, 15, 0) }));
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ platform: 'web', current: true }, 'Web · online'],
    [{ platform: 'ios', lastSeenAtMs: new Date(2026, 5, 10, 9, 5).getTime() }, 'iPhone · last active 09:05'],
    [{ platform: 'android', signedInAtMs: new Date(2026, 5, 9, 9, 5).getTime() }, 'Android · logged in Yesterday'],
    [{ platform: 'smart-tv', signedInAtMs: new Date(2026, 5, 10, 9, 5).getTime() }, 'smart-tv · logged in 09:05'],
  ])('%o is described as %j', async (fields, expected) => {
    const [{ deviceStatus }, { LocaleStore }] = await Promise.all([import('./DevicesPanel'), import('../../core/i18n')]);
    LocaleStore.getState().setLocale('en');
    const device = { id: 'd', name: '', current: false, lastSeenAtMs: 0, signedInAtMs: 0, ...fields };
    expect(deviceStatus(device)).toBe(expected);
  });

  it('reads the device list leniently', async () => {
    const { parseDevices } = await import('./devicesApi');
    expect(parseDevices({ devices: [{ id: 'd1', name: 'Phone', platform: 'ios', current: 'yes', last_seen_at_ms: '5' }, { name: 'no id' }] })).toEqual([
      { id: 'd1', name: 'Phone', platform: 'ios', current: false, lastSeenAtMs: 5, signedInAtMs: 0 },
    ]);
    expect(parseDevices(null)).toEqual([]);
  });
});
