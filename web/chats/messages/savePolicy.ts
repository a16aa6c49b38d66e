// The company's "no saving" policy as the media of a message obey it, and the texts that explain a
// blocked action.
import type { KeyboardEvent, MouseEvent } from 'react';
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';

/** Set while a work account's policies have not arrived: a blocked action then says so. */
let policiesUnknown = false;
export function setPoliciesUnknown(unknown: boolean): void {
  policiesUnknown = unknown;
}

const blockedToast = (key: string) => showToast(translate(policiesUnknown ? 'work.policiesUnknown' : key));
export const toastSaveBlocked = (): void => blockedToast('work.saveBlocked');
export const toastCopyBlocked = (): void => blockedToast('work.copyBlocked');

/** A download control that only says it is blocked. */
export const BLOCKED_BUTTON_PROPS = {
  role: 'button',
  tabIndex: 0,
  onClick: (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    toastSaveBlocked();
  },
  onKeyDown: (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    toastSaveBlocked();
  },
} as const;

/** A middle click would open the picture elsewhere. */
export function onBlockedMiddleClick(event: MouseEvent): void {
  if (event.button !== 1) return;
  event.preventDefault();
  toastSaveBlocked();
}
