// Builds the media benchmark page with the client's own build settings.
import { mergeConfig } from 'vite';
import base from '../../vite.config';

export default mergeConfig(base, {
  build: { rolldownOptions: { input: new URL('./index.html', import.meta.url).pathname } },
});
