// Encryption in the seeded world, as production has it: the MLS delivery service is on, every
// seeded person has a device with key packages, and every seeded chat already has its group, made
// by one of the people in it. The user's own device joins each group when it first needs it, so
// what the user sends is encrypted from the first message on and files of these chats are saved
// decrypted. The devices are real ones of the MLS module (built into $VELMOR_BUILD/mls-wasm).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { instantiateMls, type WebDevice } from '../../mls/js/velmor_mls.js';
import type { FakeServer } from './app';

const KEY_PACKAGES_PER_DEVICE = 5;

export function mlsWasmPath(): string {
  const build = process.env.VELMOR_BUILD ?? join(import.meta.dirname, '..', '..', 'build');
  return join(build, 'mls-wasm', 'velmor_mls_bg.wasm');
}

interface PersonDevice {
  userId: string;
  deviceId: string;
  token: string;
  device: WebDevice;
}

const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
const groupIdOf = (chatId: string) => new Uint8Array(Buffer.from(chatId.replace(/-/g, ''), 'hex'));

/**
 * Switches the server's MLS on, gives each person (user id) a device and gives each chat its group,
 * created by the device of the chat's first listed person and holding every listed person's device.
 */
export async function encryptSeededChats(server: FakeServer, people: string[], chats: Array<{ chatId: string; memberIds: string[] }>): Promise<void> {
  const mls = await instantiateMls(readFileSync(mlsWasmPath()));
  server.state.mls.enabled = true;

  const call = async (who: PersonDevice, method: string, path: string, body: unknown) => {
    const response = await fetch(server.url + path, {
      method,
      headers: { Authorization: `Bearer ${who.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`seeding encryption: ${method} ${path}: ${response.status} ${await response.text()}`);
    const text = await response.text();
    return (text === '' ? {} : JSON.parse(text)) as Record<string, unknown>;
  };

  const devices = new Map<string, PersonDevice>();
  for (const userId of people) {
    const session = server.state.issueSession(userId);
    const device = new mls.WebDevice(new TextEncoder().encode(`${userId}/${session.device_id}`), undefined, [], []);
    const person = { userId, deviceId: session.device_id, token: session.access_token, device };
    await call(person, 'PUT', '/v1/mls/device', { signature_key: base64(device.publicKey()) });
    const packages = [...device.keyPackages(KEY_PACKAGES_PER_DEVICE), device.lastResortKeyPackage()];
    await call(person, 'POST', '/v1/mls/key-packages', { key_packages: packages.map(base64) });
    devices.set(userId, person);
  }

  for (const { chatId, memberIds } of chats) {
    const [creator, ...others] = memberIds.map((id) => {
      const person = devices.get(id);
      if (!person) throw new Error(`seeding encryption: ${id} has no device`);
      return person;
    });
    const groupId = groupIdOf(chatId);
    creator.device.createGroup(groupId);
    const added = others.map((o) => o.deviceId);
    const claimed = added.length === 0 ? [] : ((await call(creator, 'POST', `/v1/chats/${chatId}/mls/claim`, { device_ids: added })).key_packages as Array<{ key_package: string }>);
    const commit = creator.device.commit(groupId, claimed.map((p) => new Uint8Array(Buffer.from(p.key_package, 'base64'))), []);
    await call(creator, 'POST', `/v1/chats/${chatId}/mls/commit`, {
      commit: base64(commit.commit),
      group_info: base64(commit.groupInfo),
      ...(commit.welcome ? { welcome: base64(commit.welcome) } : {}),
      added,
      removed: [],
    });
    creator.device.mergePending(groupId);
  }
}
