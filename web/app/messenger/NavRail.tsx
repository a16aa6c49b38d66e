// The navigation rail: menu, account switcher, the three sections with their badges, archive.
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { IS_WORK_ACCOUNT } from '../../session';
import { AccountSwitcher } from '../../settings';
import { useMissedCallsCount } from '../../calls';
import { badgeText } from './pageTitle';
import { unreadChatsCount } from './unreadChats';

export type Section = 'chats' | 'calls' | 'contacts';

interface Props {
  section: Section;
  archive: boolean;
  settingsOpen: boolean;
  onSection: (section: Section) => void;
  onMenu: () => void;
  onArchive: () => void;
  onAddWork: () => void;
}

export function NavRail({ section, archive, settingsOpen, onSection, onMenu, onArchive, onAddWork }: Props) {
  const t = useTranslate();
  const unread = unreadChatsCount();
  const missed = useMissedCallsCount();
  const entries: Array<{ id: Section; icon: string; label: string; badge: number; red?: boolean }> = [
    { id: 'chats', icon: 'tab_chats', label: t('nav.chats'), badge: unread },
    { id: 'calls', icon: 'tab_calls', label: t('nav.calls'), badge: missed, red: true },
    { id: 'contacts', icon: 'tab_contacts', label: t(IS_WORK_ACCOUNT ? 'work.directoryTitle' : 'nav.contacts'), badge: 0 },
  ];
  return (
    <nav className="rail" aria-label={t('nav.title')}>
      <button
        type="button"
        className="rail-menu"
        title={t('chats.menu')}
        aria-label={t('chats.menu')}
        aria-pressed={settingsOpen}
        onClick={onMenu}
      >
        <Icon name="rail_menu" size={24} />
      </button>
      <AccountSwitcher onAdd={onAddWork} />
      <span className="rail-sep" />
      <span className="rail-caption" aria-hidden="true">
        {t('nav.title')}
      </span>
      <div className="rail-tabs" role="tablist" aria-orientation="vertical">
        {entries.map((entry) => {
          const selected = entry.id === section && !(entry.id === 'chats' && archive);
          return (
            <button
              key={entry.id}
              type="button"
              role="tab"
              className={`rail-tab${selected ? ' on' : ''}`}
              aria-selected={selected}
              title={entry.label}
              aria-label={entry.badge > 0 ? `${entry.label}, ${entry.badge}` : entry.label}
              data-section={entry.id}
              onClick={() => onSection(entry.id)}
            >
              <Icon name={entry.icon} size={24} />
              {entry.badge > 0 && (
                <span className={`rail-badge${entry.red ? ' red' : ''}`} data-badge={entry.id}>
                  {badgeText(entry.badge)}
                </span>
              )}
            </button>
          );
        })}
      </div>
      <span className="rail-sep" />
      <button
        type="button"
        className="rail-archive"
        title={t('chats.archive')}
        aria-label={t('chats.archive')}
        aria-pressed={section === 'chats' && archive}
        onClick={onArchive}
      >
        <Icon name="rail_archive" size={24} />
      </button>
    </nav>
  );
}
