// `ScopedStore`: the page's key-value storage with every key scoped to the active account.
import { mappedStore, type KeyValueApi } from '../../core/storage/keyValueStore';
import { scopedKey } from './accounts';

export const ScopedStore: KeyValueApi = mappedStore((key) => scopedKey(key));
