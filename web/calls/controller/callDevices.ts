// The remembered choice of microphone, camera and sound output (shared by all accounts).
import { KeyValueStore } from '../../session';
import type { CallDevices, DeviceKind } from '../media/mediaTypes';

const KEY = 'call.devices';

export function readCallDevices(): CallDevices {
  try {
    const value: unknown = JSON.parse(KeyValueStore.get(KEY) ?? '');
    if (value === null || typeof value !== 'object') return {};
    const record = value as Record<string, unknown>;
    const devices: CallDevices = {};
    for (const field of ['mic', 'camera', 'speaker'] as const) {
      if (typeof record[field] === 'string') devices[field] = record[field];
    }
    return devices;
  } catch {
    return {};
  }
}

export function storeCallDevice(kind: DeviceKind, deviceId: string): void {
  const field = kind === 'audioinput' ? 'mic' : kind === 'videoinput' ? 'camera' : 'speaker';
  KeyValueStore.set(KEY, JSON.stringify({ ...readCallDevices(), [field]: deviceId }));
}
