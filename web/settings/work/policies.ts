// What the company's policies change on screen: saving media, forwarding and copying, and phone
// numbers in the directory. Each hook answers for the active work account (the personal account
// has no policies).
import type { KeyboardEvent, MouseEvent } from 'react';
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import { useWorkInfoStore } from './workInfo';

export const useBlockSaveMedia = (): boolean => useWorkInfoStore((state) => state.info?.policies.blockSaveMedia === true);

export const useBlockForwardToPersonal = (): boolean =>
  useWorkInfoStore((state) => state.info?.policies.blockForwardToPersonal === true);

export const useShowPhones = (): boolean => useWorkInfoStore((state) => state.info?.policies.showPhones !== false);

export function toastSaveBlocked(): void {
  showToast(translate('work.saveBlocked'));
}

export function toastCopyBlocked(): void {
  showToast(translate('work.copyBlocked'));
}

/** Spread on a download control that the policy blocks: it stays a button that only explains. */
export const BLOCKED_BUTTON_PROPS = {
  role: 'button',
  tabIndex: 0,
  onClick: () => toastSaveBlocked(),
  onKeyDown: (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    toastSaveBlocked();
  },
} as const;

/** A middle click would open the media in a new tab, where it could be saved. */
export function onBlockedMiddleClick(event: MouseEvent): void {
  if (event.button !== 1) return;
  event.preventDefault();
  toastSaveBlocked();
}
