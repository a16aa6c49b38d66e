// Object URLs of files being sent, shown by local items until the server's copy takes over. Each
// keeps its file in memory for as long as it lives, so it is revoked as soon as no item of its chat
// shows it any more: the item was confirmed with the server's address, replaced by the server's
// row, removed, or the session's stores were reset.
import { TimelineStore } from './timelineStore';

interface LocalUrl {
  chatId: string;
  clientMsgId: string;
}

const live = new Map<string, LocalUrl>();
let unsubscribe: (() => void) | null = null;

function inUse(url: string, { chatId, clientMsgId }: LocalUrl): boolean {
  const item = TimelineStore.getTimeline(chatId)?.items.find((i) => i.clientMsgId === clientMsgId);
  return item?.attachments.some((a) => a.url === url || a.thumbUrl === url) ?? false;
}

/** Revokes every tracked URL that no item shows any more. */
export function releaseUnusedUrls(): void {
  for (const [url, owner] of live) {
    if (inUse(url, owner)) continue;
    live.delete(url);
    URL.revokeObjectURL(url);
  }
  if (live.size === 0 && unsubscribe) {
    unsubscribe();
    unsubscribe = null;
  }
}

/** A new object URL for the file of a local item, revoked by itself once no item shows it. */
export function localUrl(file: Blob, chatId: string, clientMsgId: string): string {
  const url = URL.createObjectURL(file);
  live.set(url, { chatId, clientMsgId });
  unsubscribe ??= TimelineStore.subscribe(releaseUnusedUrls);
  return url;
}

/** How many object URLs are alive (for the tests and the benchmark). */
export function liveUrlCount(): number {
  return live.size;
}
