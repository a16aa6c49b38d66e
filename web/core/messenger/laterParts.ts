// Stand-ins for the parts of the messenger page that later changes bring (work accounts, message
// notifications). Each keeps the name and signature it will have and does nothing yet, so the page
// already mounts them in their final order.

/** Unread marks of the other accounts. */
export function useAccountsUnread(): void {}

/** Work information sync; returns its stop function. Nothing to do in the personal account. */
export function startWorkInfoSync(): () => void {
  return () => undefined;
}

/** Desktop notifications of new messages outside the open chat. */
export function useMessageNotifications(_openChat: string | undefined, _open: (chatId: string) => void): void {}
