// Asks for how long to mute a chat; a choice mutes it through the server.
import { useEffect, useId, useRef } from 'react';
import { useTranslate } from '../../core/i18n';
import { Portal } from '../../core/ui';
import type { Chat } from '../../session';
import { runChatAction } from './chatActions';
import { MUTE_OPTIONS, muteUntil } from './chatRules';
import { useEscapeKey } from '../../core/ui/useEscapeKey';

export function MuteDialog({ chat, onClose }: { chat: Chat; onClose: () => void }) {
  const t = useTranslate();
  const titleId = useId();
  const first = useRef<HTMLButtonElement>(null);

  useEscapeKey(onClose);
  useEffect(() => first.current?.focus(), []);

  return (
    <Portal>
      <div
        className="confirm-backdrop"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
      >
        <div className="confirm-card mute-dialog modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
          <h3 id={titleId}>{t('mute.title')}</h3>
          <p>{t('mute.note')}</p>
          <div className="mute-options">
            {MUTE_OPTIONS.map((option, index) => (
              <button
                key={option.key}
                type="button"
                ref={index === 0 ? first : undefined}
                onClick={() => {
                  onClose();
                  void runChatAction(chat, 'mute', true, 'chat.muted', muteUntil(option.durationMs));
                }}
              >
                {t(option.key)}
              </button>
            ))}
          </div>
        </div>
      </div>
    </Portal>
  );
}
