// The chat and media preferences of the settings panel; every change is stored at once.
import type { ReactNode } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { folderLabel, isBuiltinFolder, useFoldersStore } from '../../chats';
import { AUTO_DOWNLOAD_STEPS, ChatPrefs, useChatPrefs } from '../../chats/prefs/chatPrefs';

/** A preference row: its label, an optional line under it, and the control at its end. */
function PrefRow({ label, sub, children }: { label: string; sub?: string; children: ReactNode }) {
  return (
    <label className="item">
      <span className="txt">
        {label}
        {sub && <small>{sub}</small>}
      </span>
      {children}
    </label>
  );
}

function Switch({ label, sub, checked, onChange }: { label: string; sub?: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <PrefRow label={label} sub={sub}>
      <input type="checkbox" className="switch" checked={checked} onChange={(event) => onChange(event.target.checked)} />
    </PrefRow>
  );
}

function LimitChoice({ label, sub, value, onChange }: { label: string; sub?: string; value: number; onChange: (mb: number) => void }) {
  const t = useTranslate();
  const steps = AUTO_DOWNLOAD_STEPS.includes(value) ? AUTO_DOWNLOAD_STEPS : [...AUTO_DOWNLOAD_STEPS, value].sort((a, b) => a - b);
  return (
    <PrefRow label={label} sub={sub}>
      <select className="pref-select" value={value} onChange={(event) => onChange(Number(event.target.value))}>
        {steps.map((mb) => (
          <option key={mb} value={mb}>
            {mb === 0 ? t('prefs.never') : t('prefs.upTo', { mb })}
          </option>
        ))}
      </select>
    </PrefRow>
  );
}

export function ChatPrefsSection({ onFolders }: { onFolders: () => void }) {
  const t = useTranslate();
  const prefs = useChatPrefs();
  const folders = useFoldersStore((state) => state.folders);
  const own = folders.filter((folder) => !isBuiltinFolder(folder.id)).map(folderLabel);
  return (
    <div className="card">
      <button type="button" className="item" onClick={onFolders}>
        <span className="ii" style={{ background: 'var(--accent-secondary)' }}>
          <Icon name="topic_folder" size={18} />
        </span>
        <span className="txt">
          {t('folders.title')}
          <small>{own.length > 0 ? own.join(', ') : t('prefs.foldersHint')}</small>
        </span>
        <Icon name="chevron_right" size={18} />
      </button>
      <Switch
        label={t('prefs.ctrlEnter')}
        sub={t(prefs.ctrlEnter ? 'prefs.ctrlEnterOn' : 'prefs.ctrlEnterOff')}
        checked={prefs.ctrlEnter}
        onChange={(ctrlEnter) => ChatPrefs.set({ ctrlEnter })}
      />
      <Switch label={t('prefs.autoPhotos')} checked={prefs.autoPhotos} onChange={(autoPhotos) => ChatPrefs.set({ autoPhotos })} />
      <LimitChoice label={t('prefs.autoVideo')} value={prefs.autoVideoMb} onChange={(autoVideoMb) => ChatPrefs.set({ autoVideoMb })} />
      <LimitChoice
        label={t('prefs.autoFiles')}
        sub={t('prefs.autoFilesHint')}
        value={prefs.autoFileMb}
        onChange={(autoFileMb) => ChatPrefs.set({ autoFileMb })}
      />
      <Switch
        label={t('prefs.saveData')}
        sub={t('prefs.saveDataHint')}
        checked={prefs.saveData}
        onChange={(saveData) => ChatPrefs.set({ saveData })}
      />
    </div>
  );
}
