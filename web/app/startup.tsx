// Sets the page up before the first render, in this order.
import { createRoot } from 'react-dom/client';
import { ACTIVE_ACCOUNT, IS_DESKTOP, initSession, prefetchSnapshot } from '../session';
import { initLocale } from '../core/i18n';
import { initTheme } from '../core/theme';
// Listens for another user signing in from here on: the login page may sign someone in before the
// messenger page's code loads, and the last open chat and legacy folders must not reach them.
import '../chats/prefs/chatPrefs';
import { App } from './App';

export function startApp(): void {
  // 1. The active account is resolved when the accounts module loads; every scoped key read
  //    from here on belongs to it.
  void ACTIVE_ACCOUNT;
  // 2. Language, with <html lang>.
  initLocale();
  // 3. Theme attributes on <html>, then following the system colour scheme.
  initTheme();
  // 4. The stored session, then following other tabs; with a session, the offline snapshot's
  //    reading starts while the messenger page's code loads.
  initSession();
  prefetchSnapshot();
  // 5. Desktop style rules inside the shell.
  if (IS_DESKTOP) document.documentElement.classList.add('desktop');
  // 6. First render.
  createRoot(document.getElementById('root')!).render(<App />);
}
