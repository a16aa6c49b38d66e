import path from 'node:path';
import type { Plugin } from 'vite';
import { packageResolver, type AssetFiles } from './asset-files';
import { brandFiles } from './brand';
import { fontFaceCss, fontFiles, onestFaces } from './fonts';
import { flagFiles, iconFiles } from './icons';
import { ornamentFiles } from './ornaments';

export const FONTS_CSS_MODULE = 'virtual:velmor-fonts.css';
const RESOLVED_FONTS_CSS = '\0' + FONTS_CSS_MODULE;

const CONTENT_TYPES: Record<string, string> = {
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.md': 'text/markdown; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

const FLAG_CODES = ['kg', 'kz', 'ru', 'uz'] as const;

/**
 * Generated public files: icons and flags from their npm packages, the Onest font faces, and the
 * brand images rendered from our SVG sources. Served by the dev server and emitted into the build.
 */
export function velmorAssets(): Plugin {
  let root = process.cwd();
  let files: Promise<AssetFiles> | undefined;

  const allFiles = () =>
    (files ??= (async () => {
      const packageDir = packageResolver(root);
      const sources = path.join(root, 'assets-src');
      return new Map([
        ...iconFiles(path.join(sources, 'icons'), packageDir),
        ...flagFiles(FLAG_CODES, packageDir),
        ...(await fontFiles(packageDir)),
        ...brandFiles(path.join(sources, 'brand')),
        ...ornamentFiles(),
      ]);
    })());

  return {
    name: 'velmor-assets',
    configResolved(config) {
      root = config.root;
    },
    resolveId(id) {
      return id === FONTS_CSS_MODULE ? RESOLVED_FONTS_CSS : null;
    },
    async load(id) {
      if (id !== RESOLVED_FONTS_CSS) return null;
      return fontFaceCss(await onestFaces(packageResolver(root)));
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? '').split('?')[0];
        allFiles()
          .then(async (map) => {
            const produce = map.get(url);
            if (!produce) return next();
            const body = await produce();
            res.setHeader('Content-Type', CONTENT_TYPES[path.extname(url)] ?? 'application/octet-stream');
            res.end(body);
          })
          .catch(next);
      });
    },
    async generateBundle() {
      for (const [publicPath, produce] of await allFiles()) {
        this.emitFile({ type: 'asset', fileName: publicPath.slice(1), source: await produce() });
      }
    },
  };
}
