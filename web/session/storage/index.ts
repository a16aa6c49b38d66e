// The storage layer: IndexedDB, the page's key-value storage, the account registry that scopes
// both per account, the offline database, Web Locks and full page loads.
export * from './databases';
export * from './idb';
export * from '../../core/storage/keyValueStore';
export * from './accounts';
export * from './scopedStore';
export * from './userScope';
export * from './offlineDb';
export * from './webLock';
export * from './tabOwner';
export * from './pageNavigation';
