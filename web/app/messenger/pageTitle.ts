import type { TranslateFn } from '../../core/i18n';

/** "(N) Velmor Web" while N chats are unread, else the product title alone. */
export function pageTitle(t: TranslateFn, unread: number): string {
  return unread > 0 ? `(${unread}) ${t('app.title')}` : t('app.title');
}

/** The rail badge: N, or "99+" above 99. */
export function badgeText(n: number): string {
  return n > 99 ? '99+' : String(n);
}
