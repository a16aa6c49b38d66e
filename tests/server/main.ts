// Runs the fake messaging server from the command line:
//   npx tsx server/main.ts [--port N]
// and prints "fake server listening on http://127.0.0.1:PORT" once it accepts connections.
import { startFakeServer } from './app';

function portArgument(): number {
  const index = process.argv.indexOf('--port');
  if (index < 0) return Number(process.env.FAKE_SERVER_PORT ?? 0);
  return Number(process.argv[index + 1]);
}

const server = await startFakeServer({ port: portArgument() });
console.log(`fake server listening on ${server.url}`);
const stop = () => void server.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
