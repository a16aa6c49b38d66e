// Runs the QR login flow while the QR screen is shown.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { saveLinkKey } from '../e2ee/linkKey';
import { createQrSession, pollQrStatus } from './authApi';
import { pageLinkKey, qrValue, takePageLinkKey } from './pageLinkKey';
import { QrLoginFlow } from './qrFlow';

function newFlow(): QrLoginFlow {
  return new QrLoginFlow({
    createQrSession,
    pollQrStatus,
    linkKey: pageLinkKey,
    takeLinkKey: takePageLinkKey,
    saveLinkKey,
    qrValue,
    now: () => Date.now(),
  });
}

export function useQrLogin() {
  const [flow] = useState(newFlow);
  useEffect(() => {
    flow.start();
    return () => flow.stop();
  }, [flow]);
  const state = useSyncExternalStore(flow.subscribe, flow.getState);
  return { state, restart: () => flow.restart() };
}
