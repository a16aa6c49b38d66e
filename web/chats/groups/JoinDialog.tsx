// The dialog of an invite link: what the group or channel is, and a button to join it (or to open
// it, for someone already in it).
import { useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Avatar, Icon, Spinner, showToast } from '../../core/ui';
import { ApiError, ChatsStore, ChatType, type ChatInvitePreview } from '../../session';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { fetchInvitePreview, joinByInvite } from './groupsApi';
import './groups.css';

export interface JoinDialogProps {
  code: string;
  onJoined: (chatId: string) => void;
  onClose: () => void;
}

type Preview = { preview: ChatInvitePreview } | { error: 'invalid' | 'failed' } | null;

const isInvalid = (error: unknown) => error instanceof ApiError && (error.status === 404 || error.status === 400);

export function JoinDialog({ code, onJoined, onClose }: JoinDialogProps) {
  const t = useTranslate();
  const [shown, setShown] = useState<Preview>(null);
  const [joining, setJoining] = useState(false);

  useEffect(() => {
    let live = true;
    setShown(null);
    fetchInvitePreview(code).then(
      (preview) => live && setShown({ preview }),
      (error: unknown) => live && setShown({ error: isInvalid(error) ? 'invalid' : 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [code]);

  const preview = shown && 'preview' in shown ? shown.preview : null;
  const channel = preview?.type === ChatType.CHANNEL;

  const join = async () => {
    if (!preview) return;
    if (preview.member) {
      onJoined(preview.chatId);
      return;
    }
    setJoining(true);
    try {
      const chat = await joinByInvite(code);
      ChatsStore.upsert(chat);
      onJoined(chat.id);
    } catch {
      showToast(t('common.tryAgain'));
      setJoining(false);
    }
  };

  let body;
  if (!shown) {
    body = (
      <div className="body">
        <Spinner />
      </div>
    );
  } else if (!preview) {
    body = (
      <div className="body">
        <span className="invalid">
          <Icon name="topic_link" size={40} />
        </span>
        <h3>{t('error' in shown && shown.error === 'invalid' ? 'join.invalid' : 'common.tryAgain')}</h3>
        <button type="button" className="btn-primary" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
    );
  } else {
    body = (
      <div className="body">
        <Avatar seed={preview.chatId} name={preview.title} size={96} person={false} />
        <h3>{preview.title}</h3>
        <p className="join-count">{t(channel ? 'chat.subscribers' : 'chat.members', { count: preview.memberCount })}</p>
        <p className="hint">{t(preview.member ? 'join.already' : channel ? 'join.channelHint' : 'join.groupHint')}</p>
        <button type="button" className="btn-primary" disabled={joining} onClick={() => void join()}>
          {joining ? <Spinner size={18} /> : t(preview.member ? 'join.open' : channel ? 'join.subscribe' : 'join.join')}
        </button>
      </div>
    );
  }
  return (
    <ModalDialog title={preview?.title ?? ''} className="join-dialog" onClose={onClose}>
      {body}
    </ModalDialog>
  );
}
