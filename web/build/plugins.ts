import type { PluginOption } from 'vite';
import { mlsWasm } from './mlsWasm';
import { velmorAssets } from './velmor-assets';

// Build-time asset plugins (icons, fonts, flags, brand images) register here.
export const assetPlugins: PluginOption[] = [velmorAssets(), mlsWasm()];
