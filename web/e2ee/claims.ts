// Claiming key packages for devices to add, keeping only those that are what the server listed.
import type { ManagerCore } from './core';
import { deviceIdentity, sameBytes, utf8Bytes } from './identity';
import { keyPackageOwner } from './keyPackageOwner';
import type { ClaimedPackage, DeviceEntry } from './mlsApi';

/**
 * Claims key packages for the listed devices and keeps those that are what the server listed: the
 * credential `<userId>/<deviceId>` of the device each was claimed for, with its listed signature
 * key. Any other package (the server's or another member's substitute) is reported and never added.
 */
export async function claimChecked(m: ManagerCore, chatId: string, devices: DeviceEntry[]): Promise<ClaimedPackage[]> {
  const listed = new Map(devices.map((d) => [d.deviceId, d]));
  const claimed = await m.deps.api.claim(chatId, [...listed.keys()]);
  return claimed.filter((p) => {
    const device = listed.get(p.deviceId);
    const owner = keyPackageOwner(p.keyPackage);
    const matches =
      device !== undefined &&
      owner !== null &&
      sameBytes(owner.identity, utf8Bytes(deviceIdentity(device.userId, device.deviceId))) &&
      sameBytes(owner.signatureKey, device.signatureKey);
    if (!matches) m.deps.log('key package of another device', chatId, p.deviceId);
    return matches;
  });
}

/** Creates the chat's group with the given devices: "yes", "plain" (nobody to add) or "lost" (another device created it first). */
