// The devices signed in to the personal account, and signing them out.
import { ApiClient } from '../../session';

export interface Device {
  id: string;
  name: string;
  /** "web", "ios", "android" or any other platform word. */
  platform: string;
  current: boolean;
  lastSeenAtMs: number;
  signedInAtMs: number;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const time = (value: unknown) => {
  const ms = Number(value);
  return Number.isFinite(ms) && ms > 0 ? ms : 0;
};

export function parseDevices(body: unknown): Device[] {
  const list = (body as { devices?: unknown } | null | undefined)?.devices;
  if (!Array.isArray(list)) return [];
  return list
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === 'object')
    .map((entry) => ({
      id: text(entry.id),
      name: text(entry.name),
      platform: text(entry.platform),
      current: entry.current === true,
      lastSeenAtMs: time(entry.last_seen_at_ms),
      signedInAtMs: time(entry.signed_in_at_ms),
    }))
    .filter((device) => device.id !== '');
}

export async function fetchDevices(): Promise<Device[]> {
  return parseDevices(await ApiClient.get('/v1/devices'));
}

export async function revokeDevice(deviceId: string): Promise<void> {
  await ApiClient.delete(`/v1/devices/${encodeURIComponent(deviceId)}`);
}

export async function revokeOtherDevices(): Promise<void> {
  await ApiClient.post('/v1/devices/revoke-others', undefined);
}
