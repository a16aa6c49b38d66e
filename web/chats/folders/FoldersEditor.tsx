// The folders screen of the settings: the folders in order with moves, creating a folder or
// adding a suggested one, and opening a custom folder in its editor.
import { useState } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, PanelHead } from '../../core/ui';
import { FolderEditor } from './FolderEditor';
import { reorderFolders, saveFolder } from './foldersApi';
import {
  FOLDER_TEMPLATES,
  FOLDER_TYPES,
  MAX_FOLDERS,
  customFolderCount,
  folderLabel,
  folderRecord,
  isBuiltinFolder,
  isTemplatePresent,
  newFolder,
  type Folder,
} from './folderRules';
import { useFoldersStore } from './foldersStore';

/** The id list with one id moved by one place. */
export function movedIds(ids: readonly string[], index: number, direction: -1 | 1): string[] {
  const next = [...ids];
  const target = index + direction;
  if (target < 0 || target >= next.length) return next;
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

export function FoldersEditor({ onBack }: { onBack: () => void }) {
  const t = useTranslate();
  const folders = useFoldersStore((s) => s.folders);
  const [editing, setEditing] = useState<Folder | null>(null);
  const [failed, setFailed] = useState(false);
  const atLimit = customFolderCount(folders) >= MAX_FOLDERS;

  const call = async (work: () => Promise<unknown>) => {
    try {
      await work();
      setFailed(false);
    } catch {
      setFailed(true);
    }
  };

  if (editing) return <FolderEditor folder={editing} onDone={() => setEditing(null)} />;

  const ids = folders.map((folder) => folder.id);
  const templates = FOLDER_TEMPLATES.filter((template) => !isTemplatePresent(template, folders));
  return (
    <div className="panel folders-editor">
      <PanelHead title={t('folders.title')} onBack={onBack} backLabel={t('common.back')} />
      <div className="panel-body">
        <p className="hint">{t('folders.hint')}</p>
        <h4 className="group-title">{t('folders.yours')}</h4>
        <div className="card">
          {folders.map((folder, index) => {
            const builtin = isBuiltinFolder(folder.id);
            return (
              <div key={folder.id} className="item folder-item" data-folder-id={folder.id}>
                <button type="button" className="txt" disabled={builtin} onClick={() => setEditing(folder)}>
                  {folderLabel(folder)}
                </button>
                <span className="end">
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={t('folders.up')}
                    disabled={index === 0}
                    onClick={() => void call(() => reorderFolders(movedIds(ids, index, -1)))}
                  >
                    <Icon name="chevron_down" size={18} style={{ transform: 'rotate(180deg)' }} />
                  </button>
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={t('folders.down')}
                    disabled={index === folders.length - 1}
                    onClick={() => void call(() => reorderFolders(movedIds(ids, index, 1)))}
                  >
                    <Icon name="chevron_down" size={18} />
                  </button>
                </span>
              </div>
            );
          })}
        </div>
        {atLimit ? (
          <p className="hint">{t('folders.limit', { count: MAX_FOLDERS })}</p>
        ) : (
          <button type="button" className="btn-primary folders-create" onClick={() => setEditing(newFolder())}>
            <Icon name="plus" size={18} />
            {t('folders.create')}
          </button>
        )}
        {failed && <p className="auth-error">{t('folders.failed')}</p>}
        {templates.length > 0 && <h4 className="group-title">{t('folders.templates')}</h4>}
        {templates.length > 0 && (
          <div className="card">
            {templates.map((template) => (
              <div key={template.name} className="item">
                <span className="txt">
                  {t(template.name)}
                  <small>{t(template.hint)}</small>
                </span>
                <span className="end">
                  {atLimit ? (
                    <small>{t('folders.limit', { count: MAX_FOLDERS })}</small>
                  ) : (
                    <button
                      type="button"
                      className="link-btn"
                      onClick={() =>
                        void call(() =>
                          saveFolder(
                            folderRecord({
                              ...newFolder(),
                              name: translate(template.name),
                              ...Object.fromEntries(FOLDER_TYPES.map(({ key }) => [key, template.switches.includes(key)])),
                            }),
                          ),
                        )
                      }
                    >
                      {t('folders.add')}
                    </button>
                  )}
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
