// Placeholder until the messenger screens arrive; it already takes the route's parameters.
import { useParams, useSearchParams } from 'react-router-dom';
import { useTranslate } from '../core/i18n';

export default function MessengerPage() {
  const t = useTranslate();
  const { chatId, inviteCode } = useParams();
  const [search] = useSearchParams();
  return (
    <main
      data-page="messenger"
      data-chat-id={chatId ?? ''}
      data-invite-code={inviteCode ?? ''}
      data-jump-seq={search.get('m') ?? ''}
      style={{ minHeight: '100vh', display: 'grid', placeItems: 'center' }}
    >
      <div style={{ textAlign: 'center' }}>
        <h1>{t('chats.title')}</h1>
        <p>{t('chats.empty')}</p>
      </div>
    </main>
  );
}
