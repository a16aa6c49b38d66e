// Client-wide constants, computed once when the page loads.
import { ACTIVE_ACCOUNT } from '../storage';

export const PROTOCOL_VERSION = 8;
export const APP_VERSION = '0.1.0+1';
export const PLATFORM = 'web';

function withoutTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

export const DEFAULT_API_BASE = withoutTrailingSlash(__VELMOR_API_BASE__);
export const MEDIA_HOST = withoutTrailingSlash(__VELMOR_MEDIA_HOST__);

/** The REST base of the active account; every REST path is appended to it. */
export const API_BASE = ACTIVE_ACCOUNT.work
  ? withoutTrailingSlash(ACTIVE_ACCOUNT.work.serverUrl)
  : DEFAULT_API_BASE;

// Deployment settings: the maker's public hosts and the labels of the staging hosts.
const SERVICE_DOMAIN = new URL(DEFAULT_API_BASE || 'https://velmor.kg').hostname.replace(/^api\./, '');
const MAKER_WEB_ORIGIN = `https://${SERVICE_DOMAIN}`;
const SHARE_ORIGIN = `https://web.${SERVICE_DOMAIN}`;
const STAGING_WEB_LABEL = 'web-staging';
const STAGING_PANEL_LABEL = 'panel-staging';

/** The work-account directory service; only on the staging web host, empty everywhere else. */
export function controlPanelBaseFor(hostname: string): string {
  const [first, ...rest] = hostname.split('.');
  if (first !== STAGING_WEB_LABEL || rest.length < 2) return '';
  return `https://${STAGING_PANEL_LABEL}.${rest.join('.')}`;
}

export const CONTROL_PANEL_BASE = controlPanelBaseFor(globalThis.location?.hostname ?? '');
export const HAS_CONTROL_PANEL = CONTROL_PANEL_BASE !== '';

export const EXTERNAL_LINKS = {
  terms: `${MAKER_WEB_ORIGIN}/terms/`,
  privacy: `${MAKER_WEB_ORIGIN}/privacy/`,
  help: `${MAKER_WEB_ORIGIN}/help/`,
  share: SHARE_ORIGIN,
  /** The public map page that location messages open. */
  map: 'https://www.openstreetmap.org/',
} as const;

export const BRAND_IMAGES = {
  badge: '/brand/velmor_badge.webp',
  mark: '/brand/velmor_mark.webp',
} as const;

/** True inside the desktop shell, whose bridge object is injected before any page script. */
export const IS_DESKTOP =
  typeof (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__ !== 'undefined';

/** The realtime address: "/v1/ws" on the API origin (a path in the base is not kept). */
export function realtimeUrl(accessToken: string, apiBase: string = API_BASE): string {
  const base = (apiBase || globalThis.location.origin).replace(/^http/, 'ws');
  const url = new URL('/v1/ws', base);
  url.searchParams.set('token', accessToken);
  url.searchParams.set('protocol', String(PROTOCOL_VERSION));
  return url.toString();
}
