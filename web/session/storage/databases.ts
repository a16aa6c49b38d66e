// The IndexedDB databases of the client. `velmor-offline` is scoped per account (`scopedDbName`);
// the encryption device's and the phone link's are not.
export const OFFLINE_DB_NAME = 'velmor-offline';
export const E2E_DB_NAME = 'velmor-e2e';
export const LINK_DB_NAME = 'velmor-link';
