import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CallKeys, parseEpochRange } from './CallKeys';

/** A key target that logs what it was told, in order. */
function recorder() {
  const log: string[] = [];
  return {
    log,
    target: {
      setKey: (identity: string, index: number, key: Uint8Array) => void log.push(`key ${identity} ${index} ${key[0]}`),
      dropKey: (identity: string, index: number) => void log.push(`drop ${identity} ${index}`),
      useIndex: (index: number) => void log.push(`use ${index}`),
      advertise: (min: number, max: number) => void log.push(`advertise ${min}-${max}`),
    },
  };
}

// The "key" is the epoch's secret byte, so each line shows which epoch it came from.
const senderKey = (secret: Uint8Array) => secret;
const secret = (epoch: number) => ({ epoch, secret: new Uint8Array(32).fill(epoch) });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('call key schedule', () => {
  it('holds at most 16 epochs; an epoch that wraps to an index replaces the older key there', async () => {
    const r = recorder();
    const keys = new CallKeys(r.target, { senderKey });
    keys.attach('me');
    keys.joined('peer');
    for (let epoch = 3; epoch <= 19; epoch++) keys.addSecret(secret(epoch));
    await keys.settled;
    expect(r.log.filter((line) => line.startsWith('advertise')).at(-1)).toBe('advertise 4-19');
    expect(r.log.filter((line) => line.startsWith('key peer 3 '))).toEqual(['key peer 3 3', 'key peer 3 19']);
    // Epoch 3 arrived first, so sending started there.
    expect(r.log.find((line) => line.startsWith('use'))).toBe('use 3');
  });

  it('ignores an epoch 16 or more below the newest and a repeated epoch', async () => {
    const r = recorder();
    const keys = new CallKeys(r.target, { senderKey });
    keys.attach('me');
    keys.addSecret(secret(20));
    keys.addSecret(secret(4));
    keys.addSecret(secret(20));
    await keys.settled;
    expect(r.log).toEqual(['key me 4 20', 'advertise 20-20', 'use 4']);
    expect(keys.newestEpoch).toBe(20);
  });

  it.each([
    ['announces the new epoch', '5-6', 0],
    ['holds only the old epoch', '5-5', 3_000],
  ])('switches at once when the peer %s, else after 3 s', async (_name, range, wait) => {
    const r = recorder();
    const keys = new CallKeys(r.target, { senderKey });
    keys.attach('me');
    keys.addSecret(secret(5));
    keys.advertised('peer', 5, 5);
    expect(keys.sendingEpoch).toBe(5);
    keys.addSecret(secret(6));
    const [min, max] = range.split('-').map(Number);
    keys.advertised('peer', min, max);
    vi.advanceTimersByTime(Math.max(0, wait - 1));
    expect(keys.sendingEpoch).toBe(wait === 0 ? 6 : 5);
    vi.advanceTimersByTime(1);
    expect(keys.sendingEpoch).toBe(6);
    await keys.settled;
    expect(r.log.filter((line) => line.startsWith('use'))).toEqual(['use 5', 'use 6']);
  });

  it('a peer that announced no range does not hold a switch back; sending never goes back', () => {
    const keys = new CallKeys(recorder().target, { senderKey });
    keys.attach('me');
    keys.joined('quiet');
    keys.addSecret(secret(8));
    keys.addSecret(secret(9));
    expect(keys.sendingEpoch).toBe(9);
    keys.addSecret(secret(7));
    expect(keys.sendingEpoch).toBe(9);
  });

  it('a newer secret that arrives before the room is joined is used at once on attach', async () => {
    const r = recorder();
    const keys = new CallKeys(r.target, { senderKey });
    keys.addSecret(secret(1));
    keys.addSecret(secret(2));
    expect(keys.sendingEpoch).toBeUndefined();
    keys.attach('me');
    await keys.settled;
    expect(keys.sendingEpoch).toBe(2);
    expect(r.log).toEqual(['key me 1 1', 'key me 2 2', 'advertise 1-2', 'use 2']);
  });

  it('a failing derivation skips that key only; after close queued installs are skipped and no timer fires', async () => {
    const r = recorder();
    const logs: string[] = [];
    const keys = new CallKeys(r.target, {
      senderKey: (s, identity) => {
        if (identity === 'bad') throw new Error('call secret must be 32 bytes');
        return s;
      },
      log: (text) => void logs.push(text),
    });
    keys.attach('me');
    keys.addSecret(secret(1));
    keys.advertised('peer', 1, 1);
    keys.joined('bad');
    keys.addSecret(secret(2));
    keys.close();
    vi.advanceTimersByTime(10_000);
    await keys.settled;
    expect(logs).toEqual(['call keys: sender key', 'call keys: sender key']);
    expect(r.log).toEqual([]);
  });

  it.each([
    ['announced a newer epoch', '5-6', true],
    ['announced nothing yet', undefined, true],
    ['holds no newer epoch (a wrong key is no lag)', '5-5', false],
  ])('frames failing to decrypt from a peer that %s: unreadable and one catch-up, until an epoch covering it arrives', (_name, range, behind) => {
    let catchUps = 0;
    let changes = 0;
    const keys = new CallKeys(recorder().target, { senderKey, behind: () => void catchUps++, unreadableChanged: () => void changes++ });
    keys.attach('me');
    keys.addSecret(secret(5));
    keys.joined('peer');
    const parsed = parseEpochRange(range);
    if (parsed) keys.advertised('peer', parsed.min, parsed.max);
    keys.undecryptable('peer');
    keys.undecryptable('peer');
    expect([[...keys.unreadable], catchUps, changes]).toEqual(behind ? [['peer'], 1, 1] : [[], 0, 0]);
    keys.addSecret(secret(6));
    expect([...keys.unreadable]).toEqual([]);
    // Still failing with the newest epoch held: marked again, and the group catches up again.
    if (parsed?.max === 6) keys.advertised('peer', 5, 7);
    keys.undecryptable('peer');
    expect(catchUps).toBe(behind ? 2 : 0);
  });

  it('a peer marked unreadable before it announced its range is unmarked once it announces an epoch held here', () => {
    let changes = 0;
    const keys = new CallKeys(recorder().target, { senderKey, unreadableChanged: () => void changes++ });
    keys.attach('me');
    keys.addSecret(secret(5));
    keys.joined('peer');
    keys.undecryptable('peer');
    expect([...keys.unreadable]).toEqual(['peer']);
    keys.advertised('peer', 4, 5);
    expect([[...keys.unreadable], changes]).toEqual([[], 2]);
  });

  it('a peer that leaves is no longer unreadable; own frames and unknown identities are ignored', () => {
    const keys = new CallKeys(recorder().target, { senderKey });
    keys.attach('me');
    keys.addSecret(secret(1));
    keys.joined('peer');
    keys.undecryptable('me');
    keys.undecryptable('stranger');
    keys.undecryptable('peer');
    expect([...keys.unreadable]).toEqual(['peer']);
    keys.left('peer');
    expect([...keys.unreadable]).toEqual([]);
  });

  describe('keys follow the members of each epoch', () => {
    const withMembers = (epoch: number, members: string[]) => ({ ...secret(epoch), members });

    it('an epoch that removes someone is used at once; the removed one keeps no key and gets none, even when it comes back to the room', async () => {
      const r = recorder();
      let removedChanges = 0;
      const keys = new CallKeys(r.target, { senderKey, removedChanged: () => void removedChanges++ });
      keys.attach('me');
      keys.addSecret(withMembers(5, ['me', 'peer', 'gone']));
      keys.advertised('peer', 5, 5);
      keys.advertised('gone', 5, 5);
      keys.addSecret(withMembers(6, ['me', 'peer']));
      // Neither peer announced epoch 6, and no time passed: the removal alone makes the switch.
      expect(keys.sendingEpoch).toBe(6);
      expect([[...keys.removed], removedChanges]).toEqual([['gone'], 1]);
      keys.left('gone');
      keys.joined('gone');
      keys.advertised('gone', 5, 9);
      await keys.settled;
      expect(r.log.filter((line) => line.includes('gone'))).toEqual(['key gone 5 5', 'drop gone 5']);
      expect(r.log.filter((line) => line.startsWith('key peer'))).toEqual(['key peer 5 5', 'key peer 6 6']);
    });

    it('a participant gets keys only for the epochs it is a member of, and is no longer removed once added back', async () => {
      const r = recorder();
      const keys = new CallKeys(r.target, { senderKey });
      keys.attach('me');
      keys.joined('later');
      keys.addSecret(withMembers(1, ['me']));
      keys.addSecret(withMembers(2, ['me', 'later']));
      expect([...keys.removed]).toEqual([]);
      keys.addSecret(withMembers(3, ['me']));
      expect([...keys.removed]).toEqual(['later']);
      keys.addSecret(withMembers(4, ['me', 'later']));
      expect([...keys.removed]).toEqual([]);
      await keys.settled;
      expect(r.log.filter((line) => line.includes('later'))).toEqual(['key later 2 2', 'drop later 2', 'key later 2 2', 'key later 4 4']);
    });

    it('an older epoch is retired once every remaining peer has sent with a newer one for 3 s; a peer the epoch left out does not hold it back', async () => {
      const r = recorder();
      const keys = new CallKeys(r.target, { senderKey });
      keys.attach('me');
      keys.addSecret(withMembers(5, ['me', 'peer', 'gone']));
      keys.advertised('peer', 5, 5);
      keys.advertised('gone', 5, 5);
      keys.addSecret(withMembers(6, ['me', 'peer']));
      keys.advertised('peer', 5, 6);
      vi.advanceTimersByTime(2_999);
      await keys.settled;
      expect(r.log).not.toContain('drop peer 5');
      vi.advanceTimersByTime(1);
      await keys.settled;
      expect(r.log.slice(-2)).toEqual(['drop peer 5', 'advertise 6-6']);
    });

    it('nothing is retired while a peer has announced no range', async () => {
      const r = recorder();
      const keys = new CallKeys(r.target, { senderKey });
      keys.attach('me');
      keys.addSecret(withMembers(5, ['me', 'peer', 'quiet']));
      keys.joined('quiet');
      keys.advertised('peer', 5, 6);
      keys.addSecret(withMembers(6, ['me', 'peer', 'quiet']));
      vi.advanceTimersByTime(10_000);
      await keys.settled;
      expect(keys.sendingEpoch).toBe(6);
      expect(r.log.filter((line) => line.startsWith('drop'))).toEqual([]);
    });
  });

  it.each([
    ['4-19', { min: 4, max: 19 }],
    ['7-7', { min: 7, max: 7 }],
    ['9-8', undefined],
    ['1-2-3', undefined],
    ['-1-2', undefined],
    ['a-2', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('epoch range %j parses to %j', (value, range) => {
    expect(parseEpochRange(value)).toEqual(range);
  });
});
