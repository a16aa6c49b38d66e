// When some people could not be added (they let only their contacts add them to groups), offers
// to copy the group's invite link so it can be sent to them.
import { EXTERNAL_LINKS } from '../../session';
import { translate } from '../../core/i18n';
import { ask, showToast } from '../../core/ui';
import { copyWithToast } from './clipboard';
import { createInvite, getInvite } from './groupsApi';
import { inviteLink } from './memberRules';

export async function promptInviteRequired(chatId: string, count: number, isChannel: boolean): Promise<void> {
  const yes = await ask({
    title: translate('group.inviteRequiredTitle'),
    text: translate(isChannel ? 'group.inviteRequiredChannel' : 'group.inviteRequired', { count }),
    ok: translate('group.inviteRequiredCopy'),
    icon: 'topic_link',
  });
  if (!yes) return;
  try {
    const invite = (await getInvite(chatId)) ?? (await createInvite(chatId));
    await copyWithToast(inviteLink(EXTERNAL_LINKS.share, invite.code), 'group.linkCopied');
  } catch {
    showToast(translate('common.tryAgain'));
  }
}
