// The realtime layer: the messenger.v1 wire schema with its envelope framing, and the page's one
// WebSocket to the server with its status store.
export * from './wire';
export * from './emitter';
export * from './realtimeConnection';
export * from './connectionStore';
