// The settings panel of the messenger page: the profile card, the accounts, devices, theme,
// language and help, notifications, chat and media preferences, and signing out. The profile,
// devices and folders screens open over it.
import { useEffect, useState } from 'react';
import { formatPhone } from '../../core/format';
import { LanguageSwitch, useTranslate } from '../../core/i18n';
import { ThemeSwitch } from '../../core/theme';
import { ask, Avatar, Icon, PanelHead } from '../../core/ui';
import { ACTIVE_ACCOUNT, EXTERNAL_LINKS, IS_WORK_ACCOUNT, useMeStore } from '../../session';
import { AccountsCard } from '../accounts/AccountsCard';
import { FoldersEditor } from '../../chats';
import { NotifyPrefs, useNotifyPrefs } from '../notify/notifyPrefs';
import { ChatPrefsSection } from '../prefs/ChatPrefsSection';
import { useCompanyName } from '../work/workInfo';
import { DevicesPanel } from './DevicesPanel';
import { ProfilePanel } from './ProfilePanel';
import { signOutHere } from './signOut';
import '../settings.css';

type Screen = null | 'profile' | 'devices' | 'folders';

function ProfileCard({ onOpen }: { onOpen: () => void }) {
  const t = useTranslate();
  const me = useMeStore((state) => state.me);
  if (!me) return null;
  return (
    <button type="button" className="profile-card clickable" onClick={onOpen}>
      <Avatar url={me.avatarUrl} seed={me.id} name={me.displayName} size={96} />
      <span className="name">{me.displayName || t('settings.noName')}</span>
      <span>
        {formatPhone(me.phone)}
        {me.username ? ` · @${me.username}` : ''}
      </span>
      <span className="edit-pill">
        <Icon name="pencil" size={14} />
        {t('profile.edit')}
      </span>
    </button>
  );
}

function NotificationsCard() {
  const t = useTranslate();
  const { enabled, sound, permission } = useNotifyPrefs();
  useEffect(() => NotifyPrefs.refresh(), []);
  const blocked = permission === 'denied' || permission === 'unsupported';
  const hint = permission === 'denied' ? 'notify.denied' : permission === 'unsupported' ? 'notify.unsupported' : 'notify.desktopHint';
  return (
    <div className="card">
      <label className="item">
        <span className="ii" style={{ background: 'var(--red)' }}>
          <Icon name="bell_fill" size={18} />
        </span>
        <span className="txt">
          {t('notify.desktop')}
          <small>{t(hint)}</small>
        </span>
        <input
          type="checkbox"
          className="switch"
          checked={enabled}
          disabled={blocked}
          onChange={(event) => void NotifyPrefs.setEnabled(event.target.checked)}
        />
      </label>
      <label className="item">
        <span className="ii" style={{ background: 'var(--accent-secondary)' }}>
          <Icon name="volume" size={18} />
        </span>
        <span className="txt">{t('notify.sound')}</span>
        <input type="checkbox" className="switch" checked={sound} onChange={(event) => NotifyPrefs.setSound(event.target.checked)} />
      </label>
    </div>
  );
}

export function SettingsPanel({ onBack, onAddWork }: { onBack: () => void; onAddWork: () => void }) {
  const t = useTranslate();
  const company = useCompanyName();
  const [screen, setScreen] = useState<Screen>(null);
  const back = () => setScreen(null);

  if (screen === 'profile') return <ProfilePanel onBack={back} />;
  if (screen === 'devices') return <DevicesPanel onBack={back} />;
  if (screen === 'folders') return <FoldersEditor onBack={back} />;

  const signOut = async () => {
    const yes = await ask(
      IS_WORK_ACCOUNT
        ? {
            title: t('accounts.logoutWorkTitle', { company }),
            text: t('accounts.logoutWorkHint'),
            ok: t('settings.logout'),
            danger: true,
            icon: 'log_out',
          }
        : { title: t('settings.logout'), text: t('settings.logoutConfirm'), ok: t('settings.logout'), danger: true, icon: 'log_out' },
    );
    if (yes) await signOutHere();
  };

  return (
    <div className="panel settings-panel" data-screen="settings">
      <PanelHead title={t('settings.title')} onBack={onBack} backLabel={t('common.back')} />
      <div className="panel-body">
        <ProfileCard onOpen={() => setScreen('profile')} />
        <AccountsCard onAdd={onAddWork} />
        <div className="card settings-general">
          {!ACTIVE_ACCOUNT.work && (
            <button type="button" className="item" onClick={() => setScreen('devices')}>
              <span className="ii" style={{ background: 'var(--blue)' }}>
                <Icon name="smartphone" size={18} />
              </span>
              <span className="txt">
                {t('settings.devices')}
                <small>{t('settings.devicesHint')}</small>
              </span>
              <Icon name="chevron_right" size={18} />
            </button>
          )}
          <div className="item">
            <span className="ii" style={{ background: 'var(--text-secondary)' }}>
              <Icon name="moon" size={18} />
            </span>
            <span className="txt">{t('theme.title')}</span>
            <ThemeSwitch />
          </div>
          <div className="item">
            <span className="ii" style={{ background: 'var(--green)' }}>
              <Icon name="globe" size={18} />
            </span>
            <span className="txt">{t('language.title')}</span>
            <LanguageSwitch compact />
          </div>
          <a className="item" href={EXTERNAL_LINKS.help} target="_blank" rel="noreferrer noopener">
            <span className="ii" style={{ background: 'var(--accent-secondary)' }}>
              <Icon name="help_circle" size={18} />
            </span>
            <span className="txt">{t('settings.help')}</span>
            <Icon name="arrow_up_right" size={18} />
          </a>
        </div>
        <NotificationsCard />
        <div className="group-title">{t('prefs.title')}</div>
        <ChatPrefsSection onFolders={() => setScreen('folders')} />
        <div className="card settings-logout">
          <button type="button" className="item danger" onClick={() => void signOut()}>
            <span className="ii" style={{ background: 'var(--red)' }}>
              <Icon name="log_out" size={18} />
            </span>
            <span className="txt">{t(IS_WORK_ACCOUNT ? 'accounts.logoutWork' : 'settings.logout')}</span>
          </button>
        </div>
      </div>
    </div>
  );
}
