// The probe page built like the client (same plugins, target and asset names), from its own entry.
import { join } from 'node:path';
import { mergeConfig } from 'vite';
import base from '../../../vite.config';

export default mergeConfig(base, {
  build: { rolldownOptions: { input: { probe: join(import.meta.dirname, 'index.html') } } },
});
