// Whether another tab of the profile holds the encryption device. Such a tab stays offline until
// its user takes the device over: it does not connect, and it leaves the send queue to the tab
// that holds the device, the one tab that can seal and send. Set by the engine's lifecycle.
type Listener = (elsewhere: boolean) => void;

let elsewhere = false;
const listeners = new Set<Listener>();

export const DeviceElsewhere = {
  get: (): boolean => elsewhere,
  set(value: boolean): void {
    if (value === elsewhere) return;
    elsewhere = value;
    for (const listener of [...listeners]) listener(value);
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
};
