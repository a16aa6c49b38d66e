import type { MlsPlatform } from './velmor_mls.js';

/** libsodium's raw module: its exported C functions and its heap. */
export type SodiumModule = Record<string, unknown> & { HEAPU8: Uint8Array };

export function loadSodium(): Promise<SodiumModule>;
export function cryptoImports(
  memory: () => WebAssembly.Memory,
  sodium: SodiumModule,
  platform?: MlsPlatform,
): Record<string, Function>;
