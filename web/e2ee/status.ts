// E2eeStatus: the encryption device's state as the screens see it (which tab holds the device,
// where each chat's encryption starts, the phone history transfer's progress).
import { create, type StoreApi, type UseBoundStore } from 'zustand';

export type DeviceStatus = 'off' | 'loading' | 'ready' | 'elsewhere' | 'unavailable';
export type HistoryState = 'idle' | 'waiting' | 'loading' | 'paused' | 'done';

export interface HistoryProgress {
  state: HistoryState;
  done: number;
  total: number;
}

export interface E2eeStatusState {
  status: DeviceStatus;
  /** chatId -> the lowest seq known to carry an MLS row. */
  encryptedFrom: Record<string, number>;
  /** chatId -> where the phone's history of the chat becomes encrypted (phone transfer). */
  phoneFrom: Record<string, number>;
  history: HistoryProgress;
  /** chatId -> a running or failed request for earlier messages from the phone. */
  phoneAsk: Record<string, 'loading' | 'failed'>;
}

const initial: E2eeStatusState = {
  status: 'off',
  encryptedFrom: {},
  phoneFrom: {},
  history: { state: 'idle', done: 0, total: 0 },
  phoneAsk: {},
};

export interface E2eeStatusApi {
  use: UseBoundStore<StoreApi<E2eeStatusState>>;
  getState(): E2eeStatusState;
  subscribe: StoreApi<E2eeStatusState>['subscribe'];
  setStatus(status: DeviceStatus): void;
  /** Only ever lowers a chat's value. */
  markEncrypted(chatId: string, seq: number): void;
  setPhoneFrom(phoneFrom: Record<string, number>): void;
  setHistory(history: HistoryProgress): void;
  setPhoneAsk(chatId: string, value: 'loading' | 'failed' | null): void;
  reset(): void;
}

export function createE2eeStatus(): E2eeStatusApi {
  const use = create<E2eeStatusState>()(() => initial);
  return {
    use,
    getState: use.getState,
    subscribe: use.subscribe,
    setStatus(status) {
      if (use.getState().status !== status) use.setState({ status });
    },
    markEncrypted(chatId, seq) {
      const current = use.getState().encryptedFrom[chatId];
      if (current !== undefined && current <= seq) return;
      use.setState((s) => ({ encryptedFrom: { ...s.encryptedFrom, [chatId]: seq } }));
    },
    setPhoneFrom(phoneFrom) {
      use.setState({ phoneFrom });
    },
    setHistory(history) {
      const h = use.getState().history;
      if (h.state === history.state && h.done === history.done && h.total === history.total) return;
      use.setState({ history });
    },
    setPhoneAsk(chatId, value) {
      const current = use.getState().phoneAsk[chatId];
      if ((current ?? null) === value) return;
      use.setState((s) => {
        const { [chatId]: _gone, ...rest } = s.phoneAsk;
        return { phoneAsk: value === null ? rest : { ...rest, [chatId]: value } };
      });
    },
    reset() {
      use.setState(initial);
    },
  };
}

/** The page's one status store. */
export const E2eeStatus = createE2eeStatus();

export const useE2eeDeviceStatus = (): DeviceStatus => E2eeStatus.use((s) => s.status);
export const usePhoneAsk = (chatId: string): 'loading' | 'failed' | undefined => E2eeStatus.use((s) => s.phoneAsk[chatId]);
