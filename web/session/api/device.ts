// The identity this installation reports to the server: a stable install id and a readable name.
import { KeyValueStore } from '../storage';
import { IS_DESKTOP } from './constants';

const INSTALL_ID_KEY = 'install_id';

function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** Shared by every account; without working storage a new id is made on each call. */
export function installId(): string {
  const stored = KeyValueStore.get(INSTALL_ID_KEY);
  if (stored) return stored;
  const id = randomUuid();
  KeyValueStore.set(INSTALL_ID_KEY, id);
  return id;
}

// Order matters: Edge, Opera and Yandex also say "Chrome/", Chrome says "Safari/".
const BROWSERS: Array<[string[], string]> = [
  [['Edg/'], 'Edge'],
  [['OPR/', 'Opera'], 'Opera'],
  [['YaBrowser'], 'Яндекс Браузер'],
  [['Firefox/'], 'Firefox'],
  [['Chrome/'], 'Chrome'],
  [['Safari/'], 'Safari'],
];

// iPad says "Mac OS X", Android says "Linux".
const SYSTEMS: Array<[string[], string]> = [
  [['Windows'], 'Windows'],
  [['iPhone', 'iPad'], 'iOS'],
  [['Mac OS X'], 'macOS'],
  [['Android'], 'Android'],
  [['Linux'], 'Linux'],
];

function firstMatch(userAgent: string, table: Array<[string[], string]>): string | null {
  for (const [needles, word] of table) {
    if (needles.some((needle) => userAgent.includes(needle))) return word;
  }
  return null;
}

export function deviceName(
  userAgent: string = globalThis.navigator?.userAgent ?? '',
  desktop: boolean = IS_DESKTOP,
): string {
  const browser = desktop ? 'Velmor Desktop' : (firstMatch(userAgent, BROWSERS) ?? 'Браузер');
  const system = firstMatch(userAgent, SYSTEMS);
  return system ? `${browser} \u00b7 ${system}` : browser;
}
