// The engine layer: message content, timelines and the client stores, the sync engine (chat list,
// sync loop, pushes, older pages, lifecycle), the offline snapshot, the send step, the outbox and
// the composer's send calls, and the bridge to the encryption manager.
export * from './content';
export * from './timeline';
export * from './sideEntries';
export * from './timelineStore';
export * from './chatsStore';
export * from './presenceStore';
export * from './draftStore';
export * from './meStore';
export * from './keyedRetry';
export * from './messagesApi';
export * from './mediaUpload';
export * from './e2eeBridge';
export * from './phoneHistoryBridge';
export * from './deviceElsewhere';
export * from './offlineSnapshot';
export * from './lifecycle';
export { onSyncNews } from './syncNews';
export * from './openChat';
export * from './outbox';
export * from './sendPipeline';
