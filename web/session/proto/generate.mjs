// Compiles the wire schema into TypeScript (session/proto/gen) with protoc and protoc-gen-es.
// Runs before every build, test run and type check; the output is never edited or committed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const protoDir = dirname(fileURLToPath(import.meta.url));
const webDir = join(protoDir, '..', '..');
const outDir = join(protoDir, 'gen');
const plugin = join(webDir, 'node_modules', '.bin', 'protoc-gen-es');

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });
execFileSync(
  'protoc',
  [
    `-I${protoDir}`,
    `--plugin=protoc-gen-es=${plugin}`,
    `--es_out=${outDir}`,
    '--es_opt=target=ts,import_extension=none',
    'messenger/v1/common.proto',
    'messenger/v1/ws.proto',
    'messenger/v1/history.proto',
  ],
  { cwd: protoDir, stdio: 'inherit' },
);
