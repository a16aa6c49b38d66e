// The api layer: client constants and identity, the session with its token refresh, the REST
// client, the error model and the small helpers of REST bodies.
export * from './constants';
export * from './device';
export * from './appHeaders';
export * from './errors';
export * from './sessionStore';
export * from './apiClient';
export * from './decodeJson';
export * from './base64';
export * from './mediaUrl';
export * from './timeLimit';
