import type { MlsPlatform } from './velmor_mls.js';

export function cryptoImports(memory: () => WebAssembly.Memory, platform?: MlsPlatform): Record<string, Function>;
