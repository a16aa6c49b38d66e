// Stand-ins for the parts of the messenger page that later changes bring (chat folders, calls).
// Each keeps the name and signature it will have and does nothing yet, so the page already mounts
// them in their final order.

/** Chat folders sync. */
export function useFoldersSync(): void {}

/** Call controller, ringing, call notifications and the incoming-call title. */
export function useCallEffects(): void {}

/** Missed calls newer than the call log was last seen. */
export function useMissedCallsCount(): number {
  return 0;
}
