// The salt of the history part key, shared with the phone application: the phone derives the key
// of every part it sends with this same label. Changing it cuts off every phone already in use.
// (The fake phone of the test server imports this constant.)
export const PART_KEY_SALT = 'velmor-history-v1';
