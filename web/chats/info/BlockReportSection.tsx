// Blocking (or unblocking) the person of a one-to-one chat, and reporting them.
import { useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { ask, Icon, showToast } from '../../core/ui';
import type { User } from '../../session';
import { blockUser, fetchBlockedUsers, unblockUser } from '../users/usersApi';
import { displayName } from '../users/displayName';
import { ReportDialog } from './ReportDialog';

export function BlockReportSection({ user, chatId }: { user: User; chatId: string }) {
  const t = useTranslate();
  // null until the server answered; a failure counts as not blocked.
  const [blocked, setBlocked] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [reporting, setReporting] = useState(false);

  useEffect(() => {
    let live = true;
    fetchBlockedUsers().then(
      (list) => live && setBlocked(list.some((u) => u.id === user.id)),
      () => live && setBlocked(false),
    );
    return () => {
      live = false;
    };
  }, [user.id]);

  const toggle = async () => {
    if (blocked === null || busy) return;
    if (!blocked) {
      const yes = await ask({
        title: t('block.title', { name: displayName(user) }),
        text: t('block.confirmText'),
        ok: t('block.block'),
        icon: 'ban',
        danger: true,
      });
      if (!yes) return;
    }
    setBusy(true);
    try {
      await (blocked ? unblockUser(user.id) : blockUser(user.id));
      setBlocked(!blocked);
      showToast(t(blocked ? 'block.undone' : 'block.done'));
    } catch {
      showToast(t('common.tryAgain'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="card">
      <button type="button" className="item danger" disabled={blocked === null || busy} onClick={() => void toggle()}>
        <span className="ii" style={{ background: '#FF3B30' }}>
          <Icon name="ban" size={18} />
        </span>
        <span>{t(blocked ? 'block.unblock' : 'block.block')}</span>
      </button>
      <button type="button" className="item" onClick={() => setReporting(true)}>
        <span className="ii" style={{ background: '#FF9500' }}>
          <Icon name="flag" size={18} />
        </span>
        <span>{t('report.title')}</span>
      </button>
      {reporting && <ReportDialog user={user} chatId={chatId} onClose={() => setReporting(false)} onBlocked={() => setBlocked(true)} />}
    </div>
  );
}
