// Saving a file that the page shows. An address the page made (an object URL, a data: address) is
// handed to the browser's download as it is. A file on the media host is fetched and saved from
// its bytes: a link to another origin ignores its download name and opens the file instead (the
// desktop program hands it to the system browser and saves nothing). A save that cannot be done
// says so.
import { translate } from '../i18n';
import { showToast } from './toast-store';

/** The browser may still be reading a fetched file's object URL when the click returns. */
const RELEASE_AFTER_MS = 60_000;

function download(url: string, name: string): void {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.click();
}

/** Saves `url` under `name` (the browser's own name when empty); false, after a toast, when it cannot. */
export async function saveFile(url: string, name: string): Promise<boolean> {
  if (/^(blob|data):/i.test(url)) {
    download(url, name);
    return true;
  }
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`media ${response.status}`);
    const local = URL.createObjectURL(await response.blob());
    download(local, name);
    setTimeout(() => URL.revokeObjectURL(local), RELEASE_AFTER_MS);
    return true;
  } catch {
    showToast(translate('common.tryAgain'));
    return false;
  }
}
