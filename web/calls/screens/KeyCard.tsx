// The encryption pill of the call screen and the key card that explains the verification symbols.
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { ornamentLabelKey, ornamentUrl } from '../code/ornaments';
import { Sheet } from './Sheet';

export function KeyPill({ symbols, onOpen }: { symbols: number[] | null; onOpen?: () => void }) {
  const t = useTranslate();
  if (!symbols) {
    return (
      <span className="call-pill">
        <Icon name="lock" size={14} />
        {t('call.encrypted')}
      </span>
    );
  }
  const names = symbols.map((i) => t(ornamentLabelKey(i))).join(', ');
  return (
    <button
      type="button"
      className="call-pill call-key"
      title={t('call.keyTitle')}
      aria-label={t('call.keyLabel', { names })}
      data-call-code={symbols.join(',')}
      onClick={onOpen}
    >
      <Icon name="lock" size={14} />
      {symbols.map((i, n) => (
        <img key={n} src={ornamentUrl(i)} alt="" width={28} height={28} />
      ))}
    </button>
  );
}

export function KeyCard({ symbols, onClose }: { symbols: number[]; onClose: () => void }) {
  const t = useTranslate();
  return (
    <Sheet title={t('call.keyTitle')} onClose={onClose} className="call-key-card">
      <div className="call-key-symbols">
        {symbols.map((i, n) => (
          <figure key={n}>
            <img src={ornamentUrl(i)} alt="" width={52} height={52} />
            <figcaption>{t(ornamentLabelKey(i))}</figcaption>
          </figure>
        ))}
      </div>
      <p>{t('call.keyExplain')}</p>
      <button type="button" className="call-sheet-primary" onClick={onClose}>
        {t('call.keyGotIt')}
      </button>
    </Sheet>
  );
}
