// The accounts on the navigation rail: one tab per account, a dot on another account with unread
// chats, and the entry for adding a work account while there is none. Hidden where work accounts
// cannot exist (no control panel, only the personal account), as in the desktop shell.
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { HAS_CONTROL_PANEL } from '../../session';
import { isActiveAccount, switchToAccount, useAccountsStore } from './accountsStore';
import '../settings.css';

export function AccountSwitcher({ onAdd }: { onAdd: () => void }) {
  const t = useTranslate();
  const list = useAccountsStore((state) => state.list);
  const unread = useAccountsStore((state) => state.unread);
  if (list.length === 1 && !HAS_CONTROL_PANEL) return null;
  return (
    <div className="account-switcher" role="tablist" aria-orientation="vertical" aria-label={t('accounts.switcher')}>
      {list.map((account) => {
        const active = isActiveAccount(account.id);
        const title = account.work ? account.work.name : t('accounts.personal');
        const marked = !active && unread[account.id] === true;
        return (
          <button
            key={account.id}
            type="button"
            role="tab"
            className={`account-tab${active ? ' on' : ''}`}
            aria-selected={active}
            title={title}
            aria-label={marked ? `${title}, ${t('accounts.unread')}` : title}
            data-account={account.id}
            onClick={() => switchToAccount(account.id)}
          >
            <Icon name={account.work ? 'account_briefcase' : 'account_user'} size={22} />
            {marked && <span className="account-dot" />}
          </button>
        );
      })}
      {list.length === 1 && (
        <button type="button" className="account-tab account-add" title={t('accounts.addWork')} aria-label={t('accounts.addWork')} onClick={onAdd}>
          <Icon name="account_briefcase" size={22} />
        </button>
      )}
    </div>
  );
}
