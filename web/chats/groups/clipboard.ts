// Copying a text for the user, with the toast that says it worked (or that it did not).
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';

export async function copyWithToast(text: string, doneKey = 'common.copied'): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast(translate(doneKey));
  } catch {
    showToast(translate('common.tryAgain'));
  }
}
