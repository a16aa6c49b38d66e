// While a call rings in: the page title alternates with the call notice every second (so the
// shell's badge blinks with it), and a hidden page shows a desktop notification.
import { BRAND_IMAGES } from '../../session';

const FLASH_MS = 1_000;

/**
 * Alternates the document title with `callTitle`. A title that something else wrote meanwhile
 * (a new unread count) becomes the one restored. Answers the stop function.
 */
export function flashTitle(callTitle: string, doc: Pick<Document, 'title'> = document): () => void {
  let saved = doc.title === callTitle ? '' : doc.title;
  const timer = setInterval(() => {
    if (doc.title !== callTitle) {
      saved = doc.title;
      doc.title = callTitle;
    } else {
      doc.title = saved;
    }
  }, FLASH_MS);
  return () => {
    clearInterval(timer);
    if (doc.title === callTitle) doc.title = saved;
  };
}

/** A notification for a hidden page, when notifications are permitted; undefined otherwise. */
export function notifyIncoming(
  callId: string,
  title: string,
  body: string,
  onClick: () => void,
): { close?: () => void } | undefined {
  if (typeof Notification === 'undefined' || !document.hidden || Notification.permission !== 'granted') return undefined;
  try {
    const notification = new Notification(title, {
      body,
      icon: BRAND_IMAGES.badge,
      tag: `call:${callId}`,
      requireInteraction: true,
    });
    notification.onclick = () => {
      window.focus();
      onClick();
      notification.close?.();
    };
    return notification;
  } catch {
    return undefined;
  }
}
