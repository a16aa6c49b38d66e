import { beforeEach, describe, expect, it } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { ContentType } from '../../session';
import { attachment, item, json } from '../testing/items';
import { deliveryState } from '../../core/ui/DeliveryTicks';
import { firstEmojiCluster } from './firstEmojiCluster';
import { splitLinks } from './links';
import { mapLink, paymentAmount } from './MessageBody';
import { messagePreview } from './messagePreview';
import { tallyPoll } from './pollTally';
import { groupReactions } from './reactionGroups';
import { systemText } from './systemText';
import { waveformBars } from './waveform';

const utf8 = (text: string) => new TextEncoder().encode(text);

beforeEach(() => {
  LocaleStore.setState({ locale: 'en' });
});

describe('messagePreview', () => {
  it.each([
    ['text', item({ text: 'hi there' }), 'hi there'],
    ['deleted, whatever the type', item({ type: ContentType.POLL, deleted: true }), 'Message deleted'],
    ['image with caption', item({ type: ContentType.IMAGE, text: 'sunset' }), '📷 sunset'],
    ['image without caption', item({ type: ContentType.IMAGE, text: '' }), '📷 Photo'],
    ['video without caption', item({ type: ContentType.VIDEO, text: '' }), '🎬 Video'],
    ['file by its name', item({ type: ContentType.FILE, attachments: [attachment({ name: 'cv.pdf' })] }), '📄 cv.pdf'],
    ['file without a name', item({ type: ContentType.FILE, attachments: [] }), '📄 File'],
    ['audio never shows its caption', item({ type: ContentType.AUDIO, text: 'listen' }), '🎤 Voice message'],
    ['location', item({ type: ContentType.LOCATION, content: json({ title: 'Home' }) }), '📍 Location'],
    ['contact', item({ type: ContentType.CONTACT, content: json({ name: 'Aida' }) }), '👤 Aida'],
    ['contact that does not parse', item({ type: ContentType.CONTACT, content: utf8('{') }), '👤 Contact'],
    ['poll', item({ type: ContentType.POLL, content: json({ question: 'Lunch?', options: ['a', 'b'] }) }), '📊 Lunch?'],
    ['poll that does not parse', item({ type: ContentType.POLL, content: utf8('nope') }), '📊 Poll'],
    ['call that does not parse', item({ type: ContentType.CALL, content: utf8('{') }), '📞 Call'],
    ['system', item({ type: ContentType.SYSTEM, content: json({ event: 'member_left', actor_name: 'Aida' }) }), 'Aida left the group'],
    ['early MLS row', item({ type: ContentType.MLS, content: utf8('early') }), '🔒 Encrypted message'],
    ['refused MLS row', item({ type: ContentType.MLS, content: utf8('plain') }), "⚠️ Message isn't encrypted — not shown"],
    ['undecryptable MLS row', item({ type: ContentType.MLS, content: new Uint8Array() }), "⚠️ Couldn't decrypt this message"],
    ['pending MLS row', item({ type: ContentType.MLS, content: utf8('ciphertext…') }), '🔒 Waiting for this message…'],
    ['sticker', item({ type: ContentType.STICKER, content: json({ emoji: '👍🏽🎉' }) }), '👍🏽 Sticker'],
    ['sticker without emoji', item({ type: ContentType.STICKER, content: json({}) }), 'Sticker'],
    ['transfer', item({ type: ContentType.TRANSFER, content: json({ amount: 100 }) }), '💸 Transfer'],
    ['money request', item({ type: ContentType.MONEY_REQUEST }), '💸 Money request'],
    ['a type this client does not know', item({ type: 99 as ContentType }), 'Message'],
  ])('%s', (_, message, expected) => {
    expect(messagePreview(message)).toBe(expected);
  });

  it('a call previews as the calls module words it, from the caller’s side or the callee’s', () => {
    const call = item({ type: ContentType.CALL, senderId: 'me', content: json({ call_id: 'x', video: true, answered: true, duration_ms: '65000' }) });
    expect(messagePreview(call, 'me')).toBe('📹 Outgoing video call · 1:05');
    expect(messagePreview(call, 'someone else')).toBe('📹 Incoming video call · 1:05');
  });
});

describe('systemText', () => {
  const system = (content: unknown, senderName = 'Bakyt') => item({ type: ContentType.SYSTEM, content: json(content), senderName });
  it.each([
    ['group created', { event: 'group_created', actor_name: 'Aida', value: 'Team' }, 'Aida created the group “Team”'],
    ['made admin', { event: 'role_changed', actorName: 'Aida', targetName: 'Bakyt', value: 'admin' }, 'Aida made Bakyt an admin'],
    ['any other role is member', { event: 'role_changed', actor_name: 'Aida', target_name: 'Bakyt', value: 'member' }, 'Aida made Bakyt a member'],
    ['missing target', { event: 'member_added', actor_name: 'Aida' }, 'Aida added a member'],
    ['missing actor: the sender', { event: 'member_left' }, 'Bakyt left the group'],
    ['unknown event', { event: 'something_new', actor_name: 'Aida' }, 'Chat event'],
    ['inherited property names are not events', { event: 'constructor' }, 'Chat event'],
  ])('%s', (_, content, expected) => {
    expect(systemText(system(content))).toBe(expected);
  });

  it('without actor and sender name the actor is "Member"; unparsable content is an unknown event', () => {
    expect(systemText(system({ event: 'member_left' }, ''))).toBe('Member left the group');
    expect(systemText(item({ type: ContentType.SYSTEM, content: utf8('{not json') }))).toBe('Chat event');
  });
});

describe('firstEmojiCluster', () => {
  it.each([
    ['skin tone then another emoji', '👍🏽🎉', '👍🏽'],
    ['joined by zero-width joiners', '👨‍👩‍👧 family', '👨‍👩‍👧'],
    ['three regional indicators: one flag', '🇰🇬🇷', '🇰🇬'],
    ['variation selector and keycap', '1️⃣2', '1️⃣'],
    ['tag sequence', '🏴󠁧󠁢󠁳󠁣󠁴󠁿!', '🏴󠁧󠁢󠁳󠁣󠁴󠁿'],
    ['empty', '', ''],
  ])('%s', (_, text, expected) => {
    expect(firstEmojiCluster(text)).toBe(expected);
  });
});

describe('links', () => {
  const share = 'https://web.velmor.kg';
  it.each([
    ['full stop after a link stays outside', 'see https://a.kg/x.', [['text', 'see '], ['link', 'https://a.kg/x'], ['text', '.']]],
    ['closing punctuation', '(https://a.kg/x?q=1)!', [['text', '('], ['link', 'https://a.kg/x?q=1'], ['text', ')!']]],
    ['"<" ends a link', 'http://ab<b>', [['link', 'http://ab'], ['text', '<b>']]],
    ['a run of one character is no link', 'http://a', [['text', 'http://a']]],
    ['two links', 'http://ab and https://cd', [['link', 'http://ab'], ['text', ' and '], ['link', 'https://cd']]],
    ['invite of the share address', `join ${share}/j/Ab_9-x`, [['text', 'join '], ['invite', `${share}/j/Ab_9-x`]]],
    ['share address with other characters is a plain link', `${share}/j/ab%20c`, [['link', `${share}/j/ab%20c`]]],
    ['javascript: is never a link', 'javascript:alert(1)', [['text', 'javascript:alert(1)']]],
  ])('%s', (_, text, expected) => {
    expect(splitLinks(text, share).map((p) => [p.kind, p.text])).toEqual(expected);
  });

  it('an invite carries its code', () => {
    expect(splitLinks(`${share}/j/XYZ`, share)).toEqual([{ kind: 'invite', text: `${share}/j/XYZ`, code: 'XYZ' }]);
  });
});

describe('polls, reactions, ticks, bars', () => {
  it('a poll without votes shows 0 % everywhere; votes outside the options are ignored', () => {
    expect(tallyPoll(3, [], 'me')).toEqual({ counts: [0, 0, 0], percents: [0, 0, 0], voters: 0, mine: [] });
    const tally = tallyPoll(
      3,
      [
        { userId: 'me', options: [0, 2] },
        { userId: 'u2', options: [0] },
        { userId: 'u3', options: [7] },
        { userId: 'u4', options: [] },
      ],
      'me',
    );
    expect(tally).toEqual({ counts: [2, 0, 1], percents: [67, 0, 33], voters: 3, mine: [0, 2] });
  });

  it('reactions group by emoji, most used first, ties in order of first appearance', () => {
    const at = 1;
    const groups = groupReactions(
      [
        { userId: 'u1', emoji: '😂', at },
        { userId: 'u2', emoji: '👍', at },
        { userId: 'me', emoji: '👍', at },
        { userId: 'u3', emoji: '', at },
        { userId: 'u4', emoji: '🔥', at },
      ],
      'me',
    );
    expect(groups).toEqual([
      { emoji: '👍', count: 2, mine: true },
      { emoji: '😂', count: 1, mine: false },
      { emoji: '🔥', count: 1, mine: false },
    ]);
  });

  it.each([
    [{ status: 'failed' as const, seq: 0 }, 9, 9, 'failed'],
    [{ status: 'sending' as const, seq: 0 }, 9, 9, 'sending'],
    [{ seq: 0 }, 9, 9, 'sending'],
    [{ seq: 5 }, 5, 0, 'read'],
    [{ seq: 5 }, 4, 5, 'delivered'],
    [{ seq: 5 }, 4, 4, 'sent'],
  ])('delivery of %j (peer read %i, delivered %i) is %s', (message, read, delivered, expected) => {
    expect(deliveryState(message, read, delivered)).toBe(expected);
  });

  it('voice bars depend only on the seed and stay in range', () => {
    const bars = waveformBars('att-1');
    expect(bars).toHaveLength(36);
    expect(waveformBars('att-1')).toEqual(bars);
    expect(waveformBars('att-2')).not.toEqual(bars);
    for (const bar of bars) {
      expect(bar).toBeGreaterThanOrEqual(0.25);
      expect(bar).toBeLessThan(1);
    }
    // A character outside the basic plane counts once, by its first unit.
    expect(waveformBars('😀', 1)).toEqual(waveformBars('\ud83d', 1));
  });
});

describe('payments and places', () => {
  it.each([
    [12_345, 'en', '123.45'],
    [12_345, 'ru', '123,45'],
    [0, 'en', ''],
  ])('%i minor units in %s: "%s"', (amount, locale, expected) => {
    expect(paymentAmount(amount, locale)).toBe(expected);
  });

  it('a place opens on the public map with its marker', () => {
    expect(mapLink(42.87, 74.59)).toBe('https://www.openstreetmap.org/?mlat=42.87&mlon=74.59#map=16/42.87/74.59');
  });
});
