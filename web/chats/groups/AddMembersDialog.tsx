// Picking people to add to a group; the current members are left out of the picker.
import { useState } from 'react';
import { useTranslate } from '../../core/i18n';
import type { User } from '../../session';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { UserPicker } from '../users/UserPicker';

export interface AddMembersDialogProps {
  exclude: readonly string[];
  onClose: () => void;
  onAdd: (userIds: string[]) => void;
}

export function AddMembersDialog({ exclude, onClose, onAdd }: AddMembersDialogProps) {
  const t = useTranslate();
  const [picked, setPicked] = useState<User[]>([]);
  return (
    <ModalDialog title={t('group.addMembers')} className="add-members-dialog" onClose={onClose}>
      <UserPicker exclude={exclude} picked={picked} onChange={setPicked} />
      <div className="dialog-foot">
        <span>{t('group.picked', { count: picked.length })}</span>
        <button
          type="button"
          className="btn-primary btn-small"
          disabled={picked.length === 0}
          onClick={() => {
            onClose();
            onAdd(picked.map((user) => user.id));
          }}
        >
          {t('group.add')}
        </button>
      </div>
    </ModalDialog>
  );
}
