// A fake control panel: the directory that maps a company code to its server and public key.
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { testCertificate } from './tls';

export interface ControlPanel {
  url: string;
  port: number;
  /** code -> the directory's JSON entry (or a whole answer status to give instead). */
  companies: Map<string, Record<string, unknown> | { status: number }>;
  close(): Promise<void>;
}

export async function startControlPanel(): Promise<ControlPanel> {
  const companies: ControlPanel['companies'] = new Map();
  const server: Server = createServer(testCertificate(), (req, res) => {
    const headers = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...headers, 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'GET' });
      res.end();
      return;
    }
    const match = /^\/v1\/directory\/([^/?]+)$/.exec(new URL(req.url ?? '/', 'https://panel').pathname);
    const entry = match && req.method === 'GET' ? companies.get(decodeURIComponent(match[1])) : undefined;
    if (!entry) {
      res.writeHead(404, headers);
      res.end(JSON.stringify({ error: 'not_found', message: 'no such company' }));
    } else if (typeof entry.status === 'number') {
      res.writeHead(entry.status, headers);
      res.end(JSON.stringify({ error: 'unavailable' }));
    } else {
      res.writeHead(200, headers);
      res.end(JSON.stringify(entry));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `https://127.0.0.1:${port}`,
    port,
    companies,
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
