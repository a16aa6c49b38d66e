// The active work account's company information and policies: fetched from its server, cached in
// the account's scoped `work.info`, and fetched again whenever the realtime connection opens or the
// server says the company's settings changed.
import { create } from 'zustand';
import {
  ACTIVE_ACCOUNT,
  ApiClient,
  IS_WORK_ACCOUNT,
  RealtimeConnection,
  renameWorkAccount,
  ScopedStore,
} from '../../session';
import { setPoliciesUnknown } from '../../chats/messages/savePolicy';
import { AccountsStore } from '../accounts/accountsStore';

export interface WorkPolicies {
  blockForwardToPersonal: boolean;
  /** Carried with the others; no screen acts on it. */
  blockScreenshots: boolean;
  hideNotificationText: boolean;
  blockSaveMedia: boolean;
  showPhones: boolean;
}

export interface WorkInfo {
  companyId: string;
  name: string;
  policies: WorkPolicies;
}

/** Until a work account's policies are known, whatever they may forbid stays forbidden. */
const UNKNOWN_POLICIES: Readonly<WorkPolicies> = {
  blockForwardToPersonal: true,
  blockScreenshots: true,
  hideNotificationText: true,
  blockSaveMedia: true,
  showPhones: false,
};

const DEFAULT_POLICIES: Readonly<WorkPolicies> = {
  blockForwardToPersonal: false,
  blockScreenshots: false,
  hideNotificationText: false,
  blockSaveMedia: false,
  showPhones: true,
};

/** The server's snake_case names of the policies. */
const POLICY_JSON_NAMES: Record<keyof WorkPolicies, string> = {
  blockForwardToPersonal: 'block_forward_to_personal',
  blockScreenshots: 'block_screenshots',
  hideNotificationText: 'hide_notification_text',
  blockSaveMedia: 'block_save_media',
  showPhones: 'show_phones',
};

const CACHE_KEY = 'work.info';
const SETTINGS_CHANGED = 'work.settings_changed';

type Names = Record<'companyId' | 'name' | 'policies', string> & { policy: (field: keyof WorkPolicies) => string };
const SERVER_NAMES: Names = { companyId: 'company_id', name: 'name', policies: 'policies', policy: (f) => POLICY_JSON_NAMES[f] };
const CACHE_NAMES: Names = { companyId: 'companyId', name: 'name', policies: 'policies', policy: (f) => f };

function asRecord(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** Missing or mistyped fields take their defaults; only a value that is not an object gives null. */
function readWorkInfo(value: unknown, names: Names): WorkInfo | null {
  const record = asRecord(value);
  if (!record) return null;
  const text = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : '');
  const stored = asRecord(record[names.policies]) ?? {};
  const policies = { ...DEFAULT_POLICIES };
  for (const field of Object.keys(DEFAULT_POLICIES) as Array<keyof WorkPolicies>) {
    const flag = stored[names.policy(field)];
    if (typeof flag === 'boolean') policies[field] = flag;
  }
  return { companyId: text(names.companyId), name: text(names.name), policies };
}

/** GET /v1/work/info as the server sends it. */
export const parseWorkInfo = (json: unknown): WorkInfo | null => readWorkInfo(json, SERVER_NAMES);
/** The cached copy in `work.info`. */
export const readCachedWorkInfo = (json: unknown): WorkInfo | null => readWorkInfo(json, CACHE_NAMES);

export const useWorkInfoStore = create<{ info: WorkInfo | null }>()(() => ({
  info: IS_WORK_ACCOUNT ? readCachedWorkInfo(ScopedStore.getJson(CACHE_KEY)) : null,
}));

/** The policies that apply: none in the personal account, the strictest while a work account's are unknown. */
const policiesOf = (info: WorkInfo | null): WorkPolicies | null => (IS_WORK_ACCOUNT ? (info?.policies ?? UNKNOWN_POLICIES) : null);

// The explanation of a blocked action follows whether the policies are known.
setPoliciesUnknown(IS_WORK_ACCOUNT && useWorkInfoStore.getState().info === null);
useWorkInfoStore.subscribe((state) => setPoliciesUnknown(IS_WORK_ACCOUNT && state.info === null));

export const WorkInfoStore = {
  getState: useWorkInfoStore.getState,
  subscribe: useWorkInfoStore.subscribe,
};

export async function fetchWorkInfo(): Promise<WorkInfo> {
  const info = parseWorkInfo(await ApiClient.get('/v1/work/info'));
  if (!info) throw new Error('work info is not an object');
  return info;
}

/** Work accounts only; any failure keeps what is there. */
export async function refreshWorkInfo(): Promise<void> {
  if (!IS_WORK_ACCOUNT) return;
  try {
    const info = await fetchWorkInfo();
    useWorkInfoStore.setState({ info });
    ScopedStore.setJson(CACHE_KEY, info);
    if (info.name !== '') {
      renameWorkAccount(ACTIVE_ACCOUNT.id, info.name);
      AccountsStore.rebuild();
    }
  } catch {
    // the cached copy (or none) stays
  }
}

/** Mounted once by the messenger page; does nothing in the personal account. */
export function startWorkInfoSync(): () => void {
  if (!IS_WORK_ACCOUNT) return () => undefined;
  void refreshWorkInfo();
  const offOpen = RealtimeConnection.on('open', () => void refreshWorkInfo());
  const offError = RealtimeConnection.on('error', (value) => {
    if (value.code === SETTINGS_CHANGED) void refreshWorkInfo();
  });
  return () => {
    offOpen();
    offError();
  };
}

export function getPolicies(): WorkPolicies | null {
  return policiesOf(useWorkInfoStore.getState().info);
}

export const usePolicies = (): WorkPolicies | null => useWorkInfoStore((state) => policiesOf(state.info));

/** The company name the screens show for the active work account: its information, else the registry's. */
export function useCompanyName(): string {
  const fromInfo = useWorkInfoStore((state) => state.info?.name ?? '');
  return fromInfo || ACTIVE_ACCOUNT.work?.name || '';
}
