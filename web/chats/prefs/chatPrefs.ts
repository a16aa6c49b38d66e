// Chat and media preferences. Five fields are shared by every account (the unscoped key `prefs`);
// the last open chat and the legacy local folders belong to one user of one account: they are kept
// under her key `prefs.chats` (`userStore`), and follow the signed-in user. Earlier versions kept
// them per account (the personal account in `prefs`, a work account in its scoped `prefs.chats`):
// those move under their owner's key at the first sign-in that finds them.
import { create } from 'zustand';
import {
  IS_WORK_ACCOUNT,
  KeyValueStore,
  ScopedStore,
  SessionStore,
  onLegacyUserData,
  useSessionState,
  userStore,
} from '../../session';

export interface ChatPrefsState {
  /** Enter adds a line and Ctrl+Enter sends. */
  ctrlEnter: boolean;
  autoPhotos: boolean;
  /** Largest video (MB) downloaded without a click; 0 = never. */
  autoVideoMb: number;
  /** Largest file (MB) downloaded without a click; 0 = never. */
  autoFileMb: number;
  /** On a metered connection, nothing but photos downloads by itself. */
  saveData: boolean;
  /** Folders that older builds kept only here; read once by the folders sync to move them to the server. */
  folders: unknown[];
  lastChat: string;
}

type SharedField = 'ctrlEnter' | 'autoPhotos' | 'autoVideoMb' | 'autoFileMb' | 'saveData';
const SHARED_FIELDS: readonly SharedField[] = ['ctrlEnter', 'autoPhotos', 'autoVideoMb', 'autoFileMb', 'saveData'];

/** The steps offered for the automatic download limits, in MB (0 = never). */
export const AUTO_DOWNLOAD_STEPS: readonly number[] = [0, 5, 15, 50];

export const DEFAULT_CHAT_PREFS: Readonly<ChatPrefsState> = {
  ctrlEnter: false,
  autoPhotos: true,
  autoVideoMb: 15,
  autoFileMb: 5,
  saveData: true,
  folders: [],
  lastChat: '',
};

const SHARED_KEY = 'prefs';
/** The user's own fields (in her `userStore`); also where a work account kept them before. */
const OWN_KEY = 'prefs.chats';
const MB = 1_048_576;

type Stored = Record<string, unknown>;

function asRecord(value: unknown): Stored {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Stored) : {};
}

/** A stored value counts only when it has the field's type; anything else keeps the default. */
function pick<K extends keyof ChatPrefsState>(stored: Stored, key: K, fallback: ChatPrefsState[K]): ChatPrefsState[K] {
  const value = stored[key];
  if (typeof fallback === 'boolean') return (typeof value === 'boolean' ? value : fallback) as ChatPrefsState[K];
  if (typeof fallback === 'number') {
    return (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : fallback) as ChatPrefsState[K];
  }
  if (typeof fallback === 'string') return (typeof value === 'string' ? value : fallback) as ChatPrefsState[K];
  return (Array.isArray(value) ? value : fallback) as ChatPrefsState[K];
}

const sessionUser = (): string | null => SessionStore.getSession()?.userId ?? null;

/** The state for `user`: defaults, overlaid with `prefs`, and her own chat fields (none without a user). */
export function loadChatPrefs(user: string | null = sessionUser()): ChatPrefsState {
  const shared = asRecord(KeyValueStore.getJson(SHARED_KEY));
  const own = user ? asRecord(userStore(user).getJson(OWN_KEY)) : {};
  const state = { ...DEFAULT_CHAT_PREFS };
  for (const field of SHARED_FIELDS) (state as Stored)[field] = pick(shared, field, DEFAULT_CHAT_PREFS[field]);
  state.folders = pick(own, 'folders', []);
  state.lastChat = pick(own, 'lastChat', '');
  return state;
}

function sharedPart(state: ChatPrefsState): Pick<ChatPrefsState, SharedField> {
  const { ctrlEnter, autoPhotos, autoVideoMb, autoFileMb, saveData } = state;
  return { ctrlEnter, autoPhotos, autoVideoMb, autoFileMb, saveData };
}

function persist(state: ChatPrefsState, user: string | null): void {
  // What else `prefs` holds (an earlier version's own fields of another user) stays as it is.
  const stored = asRecord(KeyValueStore.getJson(SHARED_KEY));
  KeyValueStore.setJson(SHARED_KEY, { ...stored, ...sharedPart(state) });
  if (user) userStore(user).setJson(OWN_KEY, { folders: state.folders, lastChat: state.lastChat });
}

/**
 * Moves the own fields an earlier version kept per account under `owner`'s key (unless she has
 * her own already), or drops them when they are nobody's.
 */
function moveLegacyOwnFields(owner: string | null, work: boolean = IS_WORK_ACCOUNT): boolean {
  const legacy = asRecord(work ? ScopedStore.getJson(OWN_KEY) : KeyValueStore.getJson(SHARED_KEY));
  if (!('folders' in legacy) && !('lastChat' in legacy)) return false;
  if (owner !== null && userStore(owner).getJson(OWN_KEY) === null) {
    userStore(owner).setJson(OWN_KEY, { folders: pick(legacy, 'folders', []), lastChat: pick(legacy, 'lastChat', '') });
  }
  if (work) ScopedStore.set(OWN_KEY, null);
  else {
    const { folders: _folders, lastChat: _lastChat, ...shared } = legacy;
    KeyValueStore.setJson(SHARED_KEY, shared);
  }
  return true;
}

export const useChatPrefs = create<ChatPrefsState>()(() => loadChatPrefs());

export const ChatPrefs = {
  getState: useChatPrefs.getState,
  subscribe: useChatPrefs.subscribe,

  /** Merges `partial` and writes it through; a change to nothing writes and notifies nothing. */
  set(partial: Partial<ChatPrefsState>): void {
    const current = useChatPrefs.getState();
    const changed = (Object.keys(partial) as Array<keyof ChatPrefsState>).some(
      (key) => partial[key] !== undefined && partial[key] !== current[key],
    );
    if (!changed) return;
    const next = { ...current };
    for (const [key, value] of Object.entries(partial)) if (value !== undefined) (next as Stored)[key] = value;
    useChatPrefs.setState(next, true);
    persist(next, sessionUser());
  },
};

// The last open chat and the legacy folders are the user's: another user signing in on the
// account neither opens that chat nor moves those folders to their own account, and finds her own.
onLegacyUserData((owner) => {
  if (moveLegacyOwnFields(owner)) useChatPrefs.setState(loadChatPrefs(), true);
});
useSessionState.subscribe((state, previous) => {
  const user = state.session?.userId ?? null;
  if (user !== (previous.session?.userId ?? null)) useChatPrefs.setState(loadChatPrefs(user), true);
});

export function getPrefs(): ChatPrefsState {
  return useChatPrefs.getState();
}

interface ConnectionInfo {
  saveData?: boolean;
  type?: string;
}

/** A connection the user pays for by the byte: the browser says so, or it is cellular. */
function isMeteredConnection(): boolean {
  const connection = (globalThis.navigator as { connection?: ConnectionInfo } | undefined)?.connection;
  if (!connection) return false;
  return connection.saveData === true || connection.type === 'cellular';
}

/**
 * Whether an attachment of `kind` ("image", "video" or anything else for files) and `bytes` may be
 * downloaded without a click. Photos follow their own switch only; the data saver stops videos and
 * files on a metered connection whatever their size.
 */
export function shouldAutoDownload(kind: string, bytes: number): boolean {
  const prefs = useChatPrefs.getState();
  if (kind === 'image') return prefs.autoPhotos;
  if (prefs.saveData && isMeteredConnection()) return false;
  const limit = kind === 'video' ? prefs.autoVideoMb : prefs.autoFileMb;
  return limit > 0 && bytes <= limit * MB;
}
