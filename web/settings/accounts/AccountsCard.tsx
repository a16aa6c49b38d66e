// The accounts in the settings: each account with its server, the active one ticked, a dot on
// another account with unread chats, and (where there is a control panel) adding a work account.
import { useTranslate } from '../../core/i18n';
import { Icon, showToast } from '../../core/ui';
import { HAS_CONTROL_PANEL, MAX_WORK_ACCOUNTS } from '../../session';
import { CompanyBadge } from '../work/CompanyBadge';
import { serverHost } from '../work/company';
import { isActiveAccount, switchToAccount, useAccountsStore } from './accountsStore';

export function AccountsCard({ onAdd }: { onAdd: () => void }) {
  const t = useTranslate();
  const list = useAccountsStore((state) => state.list);
  const unread = useAccountsStore((state) => state.unread);
  const workCount = list.length - 1;
  if (workCount === 0 && !HAS_CONTROL_PANEL) return null;
  const add = () => (workCount >= MAX_WORK_ACCOUNTS ? showToast(t('accounts.workLimit')) : onAdd());
  return (
    <>
      <div className="group-title">{t('accounts.title')}</div>
      <div className="card">
        {list.map((account) => {
          const active = isActiveAccount(account.id);
          return (
            <button
              key={account.id}
              type="button"
              className="item account-row"
              data-account={account.id}
              aria-current={active || undefined}
              onClick={() => switchToAccount(account.id)}
            >
              {account.work ? (
                <CompanyBadge logoUrl={account.work.logoUrl} size={30} />
              ) : (
                <span className="ii account-user">
                  <Icon name="user" size={18} />
                </span>
              )}
              <span className="txt">
                {account.work ? account.work.name : t('accounts.personal')}
                <small>{active ? t('accounts.current') : account.work ? serverHost(account.work.serverUrl) : ''}</small>
              </span>
              {!active && unread[account.id] && <span className="dot" role="img" aria-label={t('accounts.unread')} />}
              {active && (
                <span className="end">
                  <Icon name="check" size={20} />
                </span>
              )}
            </button>
          );
        })}
        {HAS_CONTROL_PANEL && (
          <button type="button" className="item account-add-row" onClick={add}>
            <span className="ii account-add-icon">
              <Icon name="plus" size={18} />
            </span>
            <span className="txt">{t('accounts.addWork')}</span>
          </button>
        )}
      </div>
    </>
  );
}
