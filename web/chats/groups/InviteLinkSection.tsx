// The invite link of a group, for its owner and admins: copy it, reset it, or make the first one.
import { useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { ask, Icon, showToast } from '../../core/ui';
import { EXTERNAL_LINKS, type ChatInvite } from '../../session';
import { copyWithToast } from './clipboard';
import { createInvite, getInvite, revokeInvite } from './groupsApi';
import { inviteLink } from './memberRules';

export function InviteLinkSection({ chatId }: { chatId: string }) {
  const t = useTranslate();
  // undefined until the first answer; null: no link yet.
  const [invite, setInvite] = useState<ChatInvite | null | undefined>(undefined);

  useEffect(() => {
    let live = true;
    void getInvite(chatId).then((found) => live && setInvite(found));
    return () => {
      live = false;
    };
  }, [chatId]);

  if (invite === undefined) return null;
  const link = invite ? inviteLink(EXTERNAL_LINKS.share, invite.code) : '';

  const create = async () => {
    try {
      setInvite(await createInvite(chatId));
    } catch {
      showToast(t('common.tryAgain'));
    }
  };

  const reset = async () => {
    const yes = await ask({ title: t('group.resetLink'), text: t('group.revokeConfirm'), ok: t('group.resetLink'), icon: 'refresh', danger: true });
    if (!yes) return;
    try {
      await revokeInvite(chatId);
      setInvite(null);
      setInvite(await createInvite(chatId));
    } catch {
      showToast(t('common.tryAgain'));
    }
  };

  return (
    <section className="info-section invite-section">
      <h4 className="group-title">{t('group.inviteLink')}</h4>
      <div className="card">
        {invite ? (
          <>
            <button type="button" className="item" onClick={() => void copyWithToast(link, 'group.linkCopied')}>
              <span className="ii" style={{ background: '#007AFF' }}>
                <Icon name="topic_link" size={18} />
              </span>
              <span className="txt">
                <span className="invite-link">{link.replace(/^https:\/\//, '')}</span>
                <small>{t('group.copyLink')}</small>
              </span>
            </button>
            <button type="button" className="item danger" onClick={() => void reset()}>
              <span className="ii" style={{ background: '#FF3B30' }}>
                <Icon name="refresh" size={18} />
              </span>
              <span>{t('group.resetLink')}</span>
            </button>
          </>
        ) : (
          <button type="button" className="item" onClick={() => void create()}>
            <span className="ii" style={{ background: '#007AFF' }}>
              <Icon name="topic_link" size={18} />
            </span>
            <span>{t('group.createLink')}</span>
          </button>
        )}
      </div>
    </section>
  );
}
