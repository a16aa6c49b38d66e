// Serves the built client the way the desktop shell does: a file when the path names one,
// otherwise the entry document; HTML answers carry the shell's content security policy.
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import type { AddressInfo } from 'node:net';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.ico': 'image/vnd.microsoft.icon',
  '.wasm': 'application/wasm',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

/** `extraConnect`: further origins the page may connect to (a browser build's work servers). */
export function shellPolicy(apiBase: string, mediaHost: string, extraConnect: string[] = []): string {
  const wss = apiBase.replace(/^http/, 'ws');
  // The shell's storage host is https (covered by "https:"); the fake server's is plain http.
  const plainStorage = mediaHost.startsWith('http:') ? ` ${mediaHost}` : '';
  return [
    "default-src 'self'",
    "script-src 'self' 'wasm-unsafe-eval'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: blob: https:${plainStorage}`,
    `media-src 'self' blob: https:${plainStorage}`,
    "font-src 'self'",
    `connect-src 'self' ipc: http://ipc.localhost ${[apiBase, wss, mediaHost, ...extraConnect].join(' ')}`,
    "worker-src 'self' blob:",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

async function fileAt(root: string, urlPath: string): Promise<string | null> {
  let decoded: string;
  try {
    decoded = decodeURIComponent(urlPath.replace(/\/$/, ''));
  } catch {
    return null;
  }
  const path = normalize(join(root, decoded));
  if (path !== root && !path.startsWith(root + sep)) return null;
  for (const candidate of [path, `${path}.html`, join(path, 'index.html')]) {
    try {
      if ((await stat(candidate)).isFile()) return candidate;
    } catch {
      // try the next form
    }
  }
  return null;
}

export async function startStaticServer(root: string, policy: string): Promise<{ url: string; server: Server }> {
  const server = createServer(async (request, response) => {
    const urlPath = new URL(request.url ?? '/', 'http://local').pathname;
    const file = (await fileAt(root, urlPath)) ?? join(root, 'index.html');
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(await readFile(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, server };
}
