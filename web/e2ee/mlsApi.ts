// The server's MLS calls: the device and its key packages, welcomes, the chat's group state and
// group info, key package claims and commits. Bytes travel as standard base64 text.
import { ApiError, base64ToBytes, bytesToBase64 } from '../session';

export type Rest = (path: string, options?: { method?: string; body?: unknown }) => Promise<unknown>;

/** One device as the server lists it. */
export interface DeviceEntry {
  deviceId: string;
  userId: string;
  signatureKey: Uint8Array;
}

/** The server's view of a chat's group. */
export interface ChatMlsState {
  exists: boolean;
  members: DeviceEntry[];
  missing: DeviceEntry[];
  stale: string[];
  unreadyUsers: string[];
  unready: string[];
}

export interface Welcome {
  id: string;
  chatId: string;
  epoch: number;
  welcome: Uint8Array;
}

export interface ClaimedPackage {
  deviceId: string;
  keyPackage: Uint8Array;
}

export type CommitAnswer = { ok: true; seq: number } | { ok: false; stale: boolean };

export interface CommitBody {
  commit: Uint8Array;
  welcome?: Uint8Array;
  groupInfo: Uint8Array;
}

type Json = Record<string, unknown>;

const asObject = (value: unknown): Json => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {});
const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const asText = (value: unknown): string => (typeof value === 'string' ? value : '');
const asBytes = (value: unknown): Uint8Array => (typeof value === 'string' ? base64ToBytes(value) : new Uint8Array());

function deviceEntry(value: unknown): DeviceEntry {
  const o = asObject(value);
  return { deviceId: asText(o.device_id), userId: asText(o.user_id), signatureKey: asBytes(o.signature_key) };
}

const isStatus = (error: unknown, ...statuses: number[]): error is ApiError =>
  error instanceof ApiError && statuses.includes(error.status);

export interface MlsApi {
  publishDevice(publicKey: Uint8Array): Promise<number | null>;
  uploadKeyPackages(list: Uint8Array[]): Promise<void>;
  listGroups(): Promise<Array<{ chatId: string; member: boolean }>>;
  listWelcomes(chatId?: string): Promise<{ welcomes: Welcome[]; more: boolean }>;
  deleteWelcome(id: string): Promise<void>;
  fetchE2eRequired(): Promise<boolean | null>;
  chatState(chatId: string, required?: boolean): Promise<ChatMlsState | null>;
  groupInfo(chatId: string): Promise<Uint8Array | null>;
  claim(chatId: string, deviceIds: string[]): Promise<ClaimedPackage[]>;
  postCommit(chatId: string, body: CommitBody, added?: string[], removed?: string[]): Promise<CommitAnswer>;
}

export function createMlsApi(rest: Rest, log: (...args: unknown[]) => void): MlsApi {
  const chatPath = (chatId: string) => `/v1/chats/${encodeURIComponent(chatId)}/mls`;
  return {
    async publishDevice(publicKey) {
      try {
        const answer = asObject(await rest('/v1/mls/device', { method: 'PUT', body: { signature_key: bytesToBase64(publicKey) } }));
        const count = Number(answer.key_packages ?? 0);
        return Number.isFinite(count) ? count : 0;
      } catch (error) {
        if (isStatus(error, 404)) return null;
        throw error;
      }
    },

    async uploadKeyPackages(list) {
      await rest('/v1/mls/key-packages', { method: 'POST', body: { key_packages: list.map(bytesToBase64) } });
    },

    async listGroups() {
      const answer = asObject(await rest('/v1/mls/groups'));
      return asList(answer.groups).map((g) => {
        const o = asObject(g);
        return { chatId: asText(o.chat_id), member: o.member === true };
      });
    },

    async listWelcomes(chatId) {
      const query = chatId === undefined ? '' : `?chat_id=${encodeURIComponent(chatId)}`;
      const answer = asObject(await rest(`/v1/mls/welcomes${query}`));
      const welcomes = asList(answer.welcomes).map((w) => {
        const o = asObject(w);
        return { id: asText(o.id), chatId: asText(o.chat_id), epoch: Number(o.epoch ?? 0), welcome: asBytes(o.welcome) };
      });
      return { welcomes, more: answer.more === true };
    },

    async deleteWelcome(id) {
      try {
        await rest(`/v1/mls/welcomes/${encodeURIComponent(id)}`, { method: 'DELETE' });
      } catch (error) {
        if (!isStatus(error, 404)) throw error;
      }
    },

    async fetchE2eRequired() {
      try {
        return asObject(await rest('/v1/app/update')).e2e_required === true;
      } catch {
        return null;
      }
    },

    async chatState(chatId, required = false) {
      let answer: Json;
      try {
        answer = asObject(await rest(chatPath(chatId)));
      } catch (error) {
        if (isStatus(error, 400, 404) && (!required || error.code === 'not_encrypted')) return null;
        throw error;
      }
      return {
        exists: answer.exists === true,
        members: asList(answer.members).map(deviceEntry),
        missing: asList(answer.missing).map(deviceEntry),
        stale: asList(answer.stale).map(asText),
        unreadyUsers: asList(answer.unready_users).map(asText),
        unready: asList(answer.unready).map(asText),
      };
    },

    async groupInfo(chatId) {
      try {
        const answer = asObject(await rest(`${chatPath(chatId)}/group-info`));
        return asBytes(answer.group_info);
      } catch (error) {
        if (isStatus(error, 404)) return null;
        throw error;
      }
    },

    async claim(chatId, deviceIds) {
      const answer = asObject(await rest(`${chatPath(chatId)}/claim`, { method: 'POST', body: { device_ids: deviceIds } }));
      return asList(answer.key_packages).map((p) => {
        const o = asObject(p);
        return { deviceId: asText(o.device_id), keyPackage: asBytes(o.key_package) };
      });
    },

    async postCommit(chatId, body, added = [], removed = []) {
      const request: Json = {
        commit: bytesToBase64(body.commit),
        group_info: bytesToBase64(body.groupInfo),
        added,
        removed,
      };
      if (body.welcome) request.welcome = bytesToBase64(body.welcome);
      try {
        const answer = asObject(await rest(`${chatPath(chatId)}/commit`, { method: 'POST', body: request }));
        return { ok: true, seq: Number(answer.seq ?? 0) || 0 };
      } catch (error) {
        if (isStatus(error, 409) && error.code === 'stale_epoch') return { ok: false, stale: true };
        if (isStatus(error, 400, 404, 409, 412)) {
          log('commit rejected', chatId, error.status, error.code);
          return { ok: false, stale: false };
        }
        throw error;
      }
    },
  };
}
