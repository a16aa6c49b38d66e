// Editing a group's or channel's name and description; saving needs a change after trimming.
import { useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { showToast, Spinner } from '../../core/ui';
import { ChatsStore, ChatType, type Chat } from '../../session';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { updateGroupChat } from './groupsApi';
import { GroupTextFields } from './GroupTextFields';

export interface GroupEditDialogProps {
  chat: Chat;
  onClose: () => void;
}

export function GroupEditDialog({ chat, onClose }: GroupEditDialogProps) {
  const t = useTranslate();
  const [title, setTitle] = useState(chat.title);
  const [description, setDescription] = useState(chat.description);
  const [saving, setSaving] = useState(false);
  const name = title.trim();
  const about = description.trim();
  const changed = name !== chat.title || about !== chat.description;
  const canSave = name !== '' && changed && !saving;

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    try {
      const updated = await updateGroupChat(chat.id, { title: name, description: about });
      ChatsStore.patch(chat.id, (current) => ({ ...current, title: updated.title, description: updated.description }));
      onClose();
    } catch {
      showToast(t('common.tryAgain'));
      setSaving(false);
    }
  };

  return (
    <ModalDialog title={t(chat.type === ChatType.CHANNEL ? 'group.editChannel' : 'group.edit')} onClose={onClose}>
      <form
        className="group-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <GroupTextFields
          title={title}
          description={description}
          onTitle={setTitle}
          onDescription={setDescription}
          nameKey="group.name"
          descriptionKey="group.description"
        />
        <button type="submit" className="btn-primary" disabled={!canSave}>
          {saving ? <Spinner size={18} /> : t('common.save')}
        </button>
      </form>
    </ModalDialog>
  );
}
