import { describe, expect, it, vi } from 'vitest';
import { createMlsLoader, type MlsNamespace } from './loadMls';

const namespace = { encryptedMediaSize: (n: number) => n } as unknown as MlsNamespace;

describe('createMlsLoader', () => {
  it('shares one load between callers and answers the same namespace afterwards', async () => {
    let finish!: (ns: MlsNamespace) => void;
    const load = vi.fn(() => new Promise<MlsNamespace>((resolve) => (finish = resolve)));
    const loadMls = createMlsLoader(load);
    const first = loadMls();
    const second = loadMls();
    finish(namespace);
    expect(await first).toBe(namespace);
    expect(await second).toBe(namespace);
    expect(await loadMls()).toBe(namespace);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('tries again after a failed load', async () => {
    const load = vi
      .fn<() => Promise<MlsNamespace>>()
      .mockRejectedValueOnce(new Error('mls module: HTTP 404'))
      .mockResolvedValueOnce(namespace);
    const loadMls = createMlsLoader(load);
    await expect(loadMls()).rejects.toThrow('mls module: HTTP 404');
    expect(await loadMls()).toBe(namespace);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
