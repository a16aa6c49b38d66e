// Reporting a person: a reason, an optional comment, and whether to block them as well.
import { useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { showToast, Spinner } from '../../core/ui';
import type { User } from '../../session';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { reportUser } from '../users/usersApi';

export const REPORT_REASONS = ['spam', 'fraud', 'abuse', 'inappropriate', 'other'] as const;
export const REPORT_COMMENT_MAX = 1000;

export interface ReportDialogProps {
  user: User;
  chatId: string;
  onClose: () => void;
  /** The report also blocked the person. */
  onBlocked: () => void;
}

export function ReportDialog({ user, chatId, onClose, onBlocked }: ReportDialogProps) {
  const t = useTranslate();
  const [reason, setReason] = useState<(typeof REPORT_REASONS)[number]>('spam');
  const [comment, setComment] = useState('');
  const [block, setBlock] = useState(true);
  const [sending, setSending] = useState(false);

  const send = async () => {
    setSending(true);
    const trimmed = comment.trim();
    try {
      await reportUser({ userId: user.id, chatId, reason, block, ...(trimmed ? { comment: trimmed } : {}) });
    } catch {
      showToast(t('common.tryAgain'));
      setSending(false);
      return;
    }
    if (block) onBlocked();
    showToast(t('report.sent'));
    onClose();
  };

  return (
    <ModalDialog title={t('report.title')} className="report-dialog" onClose={onClose}>
      <fieldset className="report-reasons">
        <legend>{t('report.reason')}</legend>
        {REPORT_REASONS.map((option) => (
          <label key={option} className="report-reason">
            <input type="radio" name="report-reason" checked={reason === option} onChange={() => setReason(option)} />
            <span>{t(`report.${option}`)}</span>
          </label>
        ))}
      </fieldset>
      <textarea
        className="field"
        rows={2}
        maxLength={REPORT_COMMENT_MAX}
        value={comment}
        placeholder={t('report.comment')}
        aria-label={t('report.comment')}
        onChange={(event) => setComment(event.target.value)}
      />
      <label className="switch-row">
        <span>{t('report.alsoBlock')}</span>
        <input type="checkbox" className="switch" checked={block} onChange={(event) => setBlock(event.target.checked)} />
      </label>
      <button type="button" className="btn-primary" disabled={sending} onClick={() => void send()}>
        {sending ? <Spinner size={18} /> : t('report.send')}
      </button>
    </ModalDialog>
  );
}
