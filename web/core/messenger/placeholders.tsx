// Simple stand-ins for the screens that later changes bring: settings, and the dialogs and
// banners around them. Each takes the props its real screen will take, so the page wiring stays as it is.
import { useState } from 'react';
import { useTranslate } from '../i18n';
import { Icon } from '../ui';
import { FoldersEditor } from '../../chats';

function SidePanel({ title, onBack, children }: { title: string; onBack: () => void; children?: React.ReactNode }) {
  const t = useTranslate();
  return (
    <div className="panel">
      <div className="panel-head">
        <button type="button" className="icon-btn" aria-label={t('common.back')} onClick={onBack}>
          <Icon name="caret_left" size={20} />
        </button>
        <h3>{title}</h3>
      </div>
      <div className="panel-body">{children}</div>
    </div>
  );
}

export function SettingsPanel(props: { onClose: () => void; onAddWork: () => void }) {
  const t = useTranslate();
  const [folders, setFolders] = useState(false);
  if (folders) return <FoldersEditor onBack={() => setFolders(false)} />;
  return (
    <SidePanel title={t('settings.title')} onBack={props.onClose}>
      <button type="button" className="row" onClick={() => setFolders(true)}>
        <Icon name="topic_folder" size={22} />
        <span className="row-name">{t('folders.title')}</span>
      </button>
    </SidePanel>
  );
}

/** The dialogs, banners and layers that have nothing to show until their changes land. */
export function AddWorkDialog(_props: { onClose: () => void }) {
  return null;
}
export function AccountSwitcher(_props: { onAdd: () => void }) {
  return null;
}
export function WorkBanner() {
  return null;
}
