// Search inside the open chat's loaded messages; Enter goes to older hits, Shift+Enter to newer.
import { useEffect, useMemo, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon, Spinner } from '../../core/ui';
import { canLoadOlder, useTimeline } from '../../session';
import { searchHits } from './feedLayout';

export interface InChatSearchProps {
  chatId: string;
  onJump: (seq: number) => void;
  onClose: () => void;
  loadOlder: () => Promise<void>;
}

export function InChatSearch({ chatId, onJump, onClose, loadOlder }: InChatSearchProps) {
  const t = useTranslate();
  const timeline = useTimeline(chatId);
  const [query, setQuery] = useState('');
  const [current, setCurrent] = useState(0);
  const [loading, setLoading] = useState(false);
  const hits = useMemo(() => searchHits(timeline?.items ?? [], query), [timeline?.items, query]);
  const target = hits.length > 0 ? hits[Math.min(current, hits.length - 1)] : undefined;

  // Every change of the current hit shows it.
  useEffect(() => {
    if (target !== undefined) onJump(target);
  }, [target, onJump]);

  const step = (older: boolean) => {
    if (hits.length === 0) return;
    setCurrent((i) => (older ? (i + 1) % hits.length : (i - 1 + hits.length) % hits.length));
  };
  const longEnough = query.trim().length >= 2;

  return (
    <div className="in-chat-search">
      <label className="search">
        <Icon name="search" size={18} />
        <input
          type="search"
          placeholder={t('search.inChat')}
          aria-label={t('search.inChat')}
          autoFocus
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setCurrent(0);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              step(!event.shiftKey);
            } else if (event.key === 'Escape') {
              event.preventDefault();
              onClose();
            }
          }}
        />
      </label>
      <span className="search-count">{longEnough ? (hits.length > 0 ? `${Math.min(current, hits.length - 1) + 1} / ${hits.length}` : t('search.none')) : ''}</span>
      <button type="button" className="icon-btn" aria-label={t('search.prev')} onClick={() => step(true)} disabled={hits.length === 0}>
        <Icon name="chevron_down" size={20} style={{ transform: 'rotate(180deg)' }} />
      </button>
      <button type="button" className="icon-btn" aria-label={t('search.next')} onClick={() => step(false)} disabled={hits.length === 0}>
        <Icon name="chevron_down" size={20} />
      </button>
      {longEnough && timeline && canLoadOlder(timeline) && (
        <button
          type="button"
          className="link-inline"
          disabled={loading}
          onClick={() => {
            setLoading(true);
            void loadOlder().finally(() => setLoading(false));
          }}
        >
          {loading ? <Spinner size={16} /> : t('search.older')}
        </button>
      )}
      <button type="button" className="icon-btn" aria-label={t('common.close')} onClick={onClose}>
        <Icon name="close" size={20} />
      </button>
    </div>
  );
}
