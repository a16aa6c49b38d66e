// The page's own encryption manager for an engine test page, in place of the engine's plaintext
// stand-in: built from the page's dependencies, with the MLS module read from the build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { instantiateMls } from '../../../mls/js/velmor_mls.js';
import type { Page } from './harness';

const wasmPath = join(process.env.VELMOR_BUILD ?? join(import.meta.dirname, '..', '..', '..', 'build'), 'mls-wasm', 'velmor_mls_bg.wasm');

/** Puts a real manager into the page (loaded after `openPage`, so it shares the page's modules). */
export async function installRealE2ee(p: Page) {
  const [{ EncryptionManager }, { pageDeps }] = await Promise.all([import('../../e2ee/manager'), import('../../e2ee/pageDeps')]);
  const mls = instantiateMls(readFileSync(wasmPath));
  const manager = new EncryptionManager({ ...pageDeps(), loadMls: () => mls });
  p.setE2eeManager(manager);
  return manager;
}
