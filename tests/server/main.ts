// Runs the fake messaging server from the command line:
//   npx tsx server/main.ts [--port N] [--livekit] [--seed] [--stop-with-stdin]
// and prints "fake server listening on http://127.0.0.1:PORT" once it accepts connections.
// With --seed it fills in a small world to try the program out with (localWorld.ts) before that.
// With --livekit it first starts a LiveKit server for calls (installed by scripts/setup.sh). With
// --stop-with-stdin it stops when its standard input closes, so that a test runner that is killed
// (a time-out) cannot leave it holding its port.
import { startFakeServer } from './app';
import { startLiveKit, type LiveKitServer } from './livekit';
import { SEED_PHONE, seedLocalWorld } from './localWorld';

function portArgument(): number {
  const index = process.argv.indexOf('--port');
  if (index < 0) return Number(process.env.FAKE_SERVER_PORT ?? 0);
  return Number(process.argv[index + 1]);
}

let liveKit: LiveKitServer | undefined;
if (process.argv.includes('--livekit')) {
  liveKit = await startLiveKit();
  // The call routes read these when they load.
  process.env.VELMOR_LIVEKIT_URL = liveKit.url;
  process.env.VELMOR_LIVEKIT_KEY = liveKit.key;
  process.env.VELMOR_LIVEKIT_SECRET = liveKit.secret;
  console.log(`LiveKit server at ${liveKit.url}`);
}
const server = await startFakeServer({ port: portArgument() });
if (process.argv.includes('--seed')) {
  await seedLocalWorld(server);
  console.log(`seeded a small world: log in with ${SEED_PHONE}`);
}
console.log(`fake server listening on ${server.url}`);
const stop = () =>
  void server
    .close()
    .then(() => liveKit?.stop())
    .then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
if (process.argv.includes('--stop-with-stdin')) {
  process.stdin.on('end', stop).on('close', stop).resume();
}
