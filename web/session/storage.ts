// The page's key-value storage: `KeyValueStore` (unscoped "velmor." keys, shared by every account)
// and `ScopedStore` (keys scoped to the active account). The account registry lives in ./accounts.
import { mappedStore, type KeyValueApi } from './keyValueStore';
import { scopedKey } from './accounts';

export { KeyValueStore, KEY_PREFIX, type KeyValueApi } from './keyValueStore';
export {
  AccountRegistry,
  ACTIVE_ACCOUNT,
  IS_WORK_ACCOUNT,
  PERSONAL_ACCOUNT_ID,
  scopedKey,
  scopedDbName,
} from './accounts';

export const ScopedStore: KeyValueApi = mappedStore((key) => scopedKey(key));
