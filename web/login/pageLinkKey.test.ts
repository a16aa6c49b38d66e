import { describe, expect, it } from 'vitest';
import { pageLinkKey, qrValue, takePageLinkKey } from './pageLinkKey';

describe('the page link key', () => {
  it('is shared by every code until a login takes it; the next login gets a new one', async () => {
    const first = await pageLinkKey();
    expect(await pageLinkKey()).toBe(first);
    expect(await takePageLinkKey()).toBe(first);
    const second = await pageLinkKey();
    expect(second).not.toBe(first);
    expect(second!.pub).not.toEqual(first!.pub);
  });

  it('rides on the QR value as "&k=" and the compressed key; without a key the value is the server\'s', async () => {
    const key = (await pageLinkKey())!;
    expect(qrValue('velmor://login?id=1', key)).toMatch(/^velmor:\/\/login\?id=1&k=[A-Za-z0-9_-]{44}$/);
    expect(qrValue('velmor://login?id=1', null)).toBe('velmor://login?id=1');
  });
});
