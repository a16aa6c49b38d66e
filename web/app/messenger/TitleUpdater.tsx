// Keeps the document title; its leading "(N)" is what the desktop shell turns into its badge.
import { useEffect } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { pageTitle } from './pageTitle';
import { unreadChatsCount } from './unreadChats';

export function TitleUpdater() {
  const t = useTranslate();
  const title = pageTitle(t, unreadChatsCount());
  useEffect(() => {
    document.title = title;
  }, [title]);
  // Leaving the messenger (sign-out, revocation) leaves no count behind.
  useEffect(() => () => void (document.title = translate('app.title')), []);
  return null;
}
