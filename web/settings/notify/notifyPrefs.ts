// Desktop notifications and their sound: two switches shared by every account (`notify` and
// `notify.sound`, each "on" or "off"), and the page's notification permission. Notifications count
// as enabled only while the switch is not off and the permission is granted.
import { create } from 'zustand';
import { KeyValueStore } from '../../session';

export type NotifyPermission = NotificationPermission | 'unsupported';

export interface NotifyPrefsState {
  enabled: boolean;
  sound: boolean;
  permission: NotifyPermission;
}

const ENABLED_KEY = 'notify';
const SOUND_KEY = 'notify.sound';

function notificationApi(): typeof Notification | undefined {
  return typeof globalThis.Notification === 'function' ? globalThis.Notification : undefined;
}

export function currentPermission(): NotifyPermission {
  const api = notificationApi();
  if (!api) return 'unsupported';
  const permission = api.permission;
  return permission === 'granted' || permission === 'denied' ? permission : 'default';
}

export function readNotifyPrefs(): NotifyPrefsState {
  const permission = currentPermission();
  return {
    enabled: KeyValueStore.get(ENABLED_KEY) !== 'off' && permission === 'granted',
    sound: KeyValueStore.get(SOUND_KEY) !== 'off',
    permission,
  };
}

export const useNotifyPrefs = create<NotifyPrefsState>()(() => readNotifyPrefs());

async function askPermission(api: typeof Notification): Promise<void> {
  try {
    await api.requestPermission();
  } catch {
    // a refused or failed request leaves the permission as it is
  }
}

export const NotifyPrefs = {
  getState: useNotifyPrefs.getState,
  subscribe: useNotifyPrefs.subscribe,

  /** Turning on asks for the permission first when the user was never asked. */
  async setEnabled(on: boolean): Promise<void> {
    const api = notificationApi();
    if (on && api && currentPermission() === 'default') await askPermission(api);
    const permission = currentPermission();
    const enabled = on && permission === 'granted';
    KeyValueStore.set(ENABLED_KEY, enabled ? 'on' : 'off');
    useNotifyPrefs.setState({ enabled, permission });
  },

  setSound(on: boolean): void {
    KeyValueStore.set(SOUND_KEY, on ? 'on' : 'off');
    useNotifyPrefs.setState({ sound: on });
  },

  /** The permission may have changed in the browser's own settings since the page loaded. */
  refresh(): void {
    const next = readNotifyPrefs();
    const current = useNotifyPrefs.getState();
    if (next.enabled !== current.enabled || next.sound !== current.sound || next.permission !== current.permission) {
      useNotifyPrefs.setState(next);
    }
  },
};
