// The first time in the page's life that a message is not saved on this computer, the user is told
// what a reload or a closed page would cost (each such row says so as well).
import { useEffect } from 'react';
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import { UnsavedSends } from '../../session';

let told = false;

export function useUnsavedNotice(): void {
  useEffect(
    () =>
      UnsavedSends.subscribe((state) => {
        if (told || state.keys.size === 0) return;
        told = true;
        showToast(translate('send.notSavedNotice'));
      }),
    [],
  );
}
