// Headers that every request to the messaging server (or a work-account server) carries.
import { APP_VERSION, PLATFORM, PROTOCOL_VERSION } from './constants';
import { installId } from './device';

export function appHeaders(init?: HeadersInit): Headers {
  const headers = new Headers(init);
  headers.set('X-App-Protocol', String(PROTOCOL_VERSION));
  headers.set('X-App-Platform', PLATFORM);
  headers.set('X-App-Version', APP_VERSION);
  const id = installId();
  if (id) headers.set('X-Device-Id', id);
  return headers;
}
