// Stand-ins for the parts of the messenger page that later changes bring (chat folders). Each
// keeps the name and signature it will have and does nothing yet, so the page already mounts them
// in their final order.

/** Chat folders sync. */
export function useFoldersSync(): void {}
