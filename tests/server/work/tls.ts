// A self-signed certificate for the fake company servers and control panel, made once per process
// with openssl. Clients under test must be told to accept it (the browser context ignores
// certificate errors; Node clients pass it as their trusted authority).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface TlsFiles {
  key: string;
  cert: string;
}

let made: TlsFiles | null = null;

export function testCertificate(): TlsFiles {
  if (made) return made;
  const dir = mkdtempSync(join(tmpdir(), 'velmor-tls-'));
  try {
    const key = join(dir, 'key.pem');
    const cert = join(dir, 'cert.pem');
    execFileSync(
      'openssl',
      ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2', '-subj', '/CN=velmor.test',
        '-addext', 'subjectAltName=DNS:velmor.test,DNS:*.velmor.test,IP:127.0.0.1', '-keyout', key, '-out', cert],
      { stdio: 'ignore' },
    );
    made = { key: readFileSync(key, 'utf8'), cert: readFileSync(cert, 'utf8') };
    return made;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
