// Making a group (people first, then the name) or a channel (the name only).
import { useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { PanelHead, showToast, Spinner } from '../../core/ui';
import { ChatsStore, type User } from '../../session';
import { UserPicker } from '../users/UserPicker';
import { createGroupChat } from './groupsApi';
import { GroupTextFields } from './GroupTextFields';
import { promptInviteRequired } from './promptInviteRequired';
import './groups.css';

export interface NewGroupScreenProps {
  type: 'group' | 'channel';
  onBack: () => void;
  onCreated: (chatId: string) => void;
}

export function NewGroupScreen({ type, onBack, onCreated }: NewGroupScreenProps) {
  const t = useTranslate();
  const channel = type === 'channel';
  const [step, setStep] = useState<'members' | 'name'>(channel ? 'name' : 'members');
  const [picked, setPicked] = useState<User[]>([]);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [creating, setCreating] = useState(false);
  const name = title.trim();

  if (step === 'members') {
    return (
      <div className="panel new-group">
        <PanelHead title={t('group.newGroup')} onBack={onBack} backLabel={t('common.back')} />
        <div className="panel-body">
          <UserPicker picked={picked} onChange={setPicked} />
        </div>
        <div className="panel-foot">
          <button type="button" className="btn-primary" disabled={picked.length === 0} onClick={() => setStep('name')}>
            {t('common.next')}
          </button>
        </div>
      </div>
    );
  }

  const create = async () => {
    if (name === '' || creating) return;
    setCreating(true);
    try {
      const { chat, inviteRequired } = await createGroupChat({
        type,
        title: name,
        description: description.trim(),
        memberIds: picked.map((user) => user.id),
      });
      ChatsStore.upsert(chat);
      onCreated(chat.id);
      if (inviteRequired.length > 0) void promptInviteRequired(chat.id, inviteRequired.length, channel);
    } catch {
      showToast(t('common.tryAgain'));
      setCreating(false);
    }
  };

  return (
    <div className="panel new-group">
      <PanelHead
        title={t(channel ? 'group.newChannel' : 'group.newGroup')}
        onBack={channel ? onBack : () => setStep('members')}
        backLabel={t('common.back')}
      />
      <form
        className="panel-body group-form"
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        <GroupTextFields
          title={title}
          description={description}
          onTitle={setTitle}
          onDescription={setDescription}
          nameKey={channel ? 'group.channelName' : 'group.name'}
          descriptionKey="group.descriptionHint"
        />
        {picked.length > 0 && <p className="hint">{t('group.picked', { count: picked.length })}</p>}
        <p className="hint">{t(channel ? 'group.channelHint' : 'group.groupHint')}</p>
        <button type="submit" className="btn-primary" disabled={name === '' || creating}>
          {creating ? <Spinner size={18} /> : t('group.create')}
        </button>
      </form>
    </div>
  );
}
