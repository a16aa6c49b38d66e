// The chat folders as the settings show them (names only) and the folders screen they open.
import { create } from 'zustand';
import { translate, useTranslate } from '../core/i18n';
import { PanelHead } from '../core/ui';

interface Folder {
  id: string;
  name: string;
}

export const useFoldersStore = create<{ folders: Folder[] }>()(() => ({ folders: [] }));
export const isBuiltinFolder = (id: string) => id === 'unread' || id === 'groups';
export const folderLabel = (folder: Folder) => folder.name || translate('folders.title');

export function FoldersEditor({ onBack }: { onBack: () => void }) {
  const t = useTranslate();
  return (
    <div className="panel">
      <PanelHead title={t('folders.title')} onBack={onBack} backLabel={t('common.back')} />
      <div className="panel-body">
        <p className="hint">{t('folders.hint')}</p>
      </div>
    </div>
  );
}
