// Serves a built web client folder on a free port of 127.0.0.1 (files by path, folders by their
// index.html, and any other path without a file extension by the client's entry document, as the
// shell serves its routes), for a Chromium peer of a shell journey.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.wasm': 'application/wasm', '.json': 'application/json', '.webp': 'image/webp', '.png': 'image/png', '.woff2': 'font/woff2' };

export async function startStatic(root) {
  const server = createServer(async (request, response) => {
    const path = normalize(join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (path !== root && !path.startsWith(root + sep)) return response.writeHead(404).end();
    const route = extname(path) === '' ? [join(root, 'index.html')] : [];
    for (const file of [path, join(path, 'index.html'), ...route]) {
      try {
        if (!(await stat(file)).isFile()) continue;
        response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
        return response.end(await readFile(file));
      } catch {
        // try the next form
      }
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}
