// A new call from the calls tab: pick one person (a call in the personal chat) or several (a call
// in a new call chat).
import { useState } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, PanelHead, Spinner, showToast } from '../../core/ui';
import { UserPicker, openDirectChat } from '../../chats';
import { ApiError, ChatsStore, type User } from '../../session';
import { createCallChat } from '../controller/callApi';
import { startCall } from '../screens/startCall';

/** Everyone else in a call of at most 32. */
const MAX_PICKED = 31;

function failureText(error: unknown): string {
  const code = error instanceof ApiError ? error.code : '';
  return translate(code === 'outdated' ? 'call.addUpdate' : code === 'call_full' ? 'call.full' : 'call.startFailed');
}

export function NewCallPanel({ onBack, onOpenChat }: { onBack: () => void; onOpenChat: (chatId: string) => void }) {
  const t = useTranslate();
  const [picked, setPicked] = useState<User[]>([]);
  const [busy, setBusy] = useState(false);

  const place = async (video: boolean) => {
    setBusy(true);
    try {
      if (picked.length === 1) {
        const chatId = await openDirectChat(picked[0].id);
        const chat = ChatsStore.getChat(chatId);
        if (chat) await startCall(chat, video);
        onOpenChat(chatId);
      } else {
        const chat = await createCallChat(picked.map((user) => user.id));
        ChatsStore.upsert(chat);
        await startCall(chat, video);
      }
      onBack();
    } catch (error) {
      // The picks stay for another try.
      showToast(failureText(error));
      setBusy(false);
    }
  };

  return (
    <div className="panel new-call">
      <PanelHead title={t(picked.length > 1 ? 'calls.newGroupCall' : 'calls.newCall')} onBack={onBack} backLabel={t('common.back')} />
      <div className="panel-body">
        <UserPicker picked={picked} onChange={(users) => setPicked(users.slice(0, MAX_PICKED))} />
      </div>
      {picked.length > 0 && (
        <div className="new-call-buttons">
          <button type="button" disabled={busy} onClick={() => void place(false)}>
            {busy ? <Spinner /> : <Icon name="chat_phone" size={18} />}
            {t('calls.call')}
          </button>
          <button type="button" disabled={busy} onClick={() => void place(true)}>
            <Icon name="chat_video" size={18} />
            {t('calls.videoCall')}
          </button>
        </div>
      )}
    </div>
  );
}
