import type { PluginOption } from 'vite';

// Build-time asset plugins (icons, fonts, flags, brand images) register here.
export const assetPlugins: PluginOption[] = [];
