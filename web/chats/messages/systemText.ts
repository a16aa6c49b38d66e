// The one-line texts of SYSTEM events.
import { translate } from '../../core/i18n';
import type { TimelineItem } from '../../session';
import { readSystem } from './contentFields';

const EVENT_KEYS: Record<string, string> = {
  group_created: 'sys.groupCreated',
  channel_created: 'sys.channelCreated',
  member_added: 'sys.memberAdded',
  member_removed: 'sys.memberRemoved',
  member_left: 'sys.memberLeft',
  title_changed: 'sys.titleChanged',
  message_pinned: 'sys.messagePinned',
  topics_enabled: 'sys.topicsEnabled',
  topics_disabled: 'sys.topicsDisabled',
  topic_created: 'sys.topicCreated',
  topic_renamed: 'sys.topicRenamed',
  topic_deleted: 'sys.topicDeleted',
  e2e_reset: 'sys.e2eReset',
};

function eventKey(event: string, value: string): string {
  if (event === 'role_changed') return value === 'admin' ? 'sys.madeAdmin' : 'sys.madeMember';
  return Object.prototype.hasOwnProperty.call(EVENT_KEYS, event) ? EVENT_KEYS[event] : 'sys.generic';
}

export function systemText(item: Pick<TimelineItem, 'content' | 'senderName'>): string {
  const { event, actor, target, value } = readSystem(item.content);
  return translate(eventKey(event, value), {
    actor: actor || item.senderName || translate('chats.member'),
    target: target || translate('sys.someone'),
    value,
  });
}
