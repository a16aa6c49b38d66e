// Keeps the folders in step with the server while the messenger page is mounted: a load at once
// and on every reconnect, and every pushed list.
import { useEffect } from 'react';
import { RealtimeConnection } from '../../session';
import { loadFolders } from './foldersApi';
import { FoldersStore } from './foldersStore';

function loadQuietly(): void {
  // A failed load keeps what the store has; the next reconnect tries again.
  loadFolders().catch(() => undefined);
}

export function useFoldersSync(): void {
  useEffect(() => {
    FoldersStore.restoreSaved();
    loadQuietly();
    const offOpen = RealtimeConnection.on('open', loadQuietly);
    const offPush = RealtimeConnection.on('chatFolders', (list) => FoldersStore.apply(list));
    return () => {
      offOpen();
      offPush();
    };
  }, []);
}
