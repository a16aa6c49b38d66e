// Starts the fake messaging server once for the whole run.
import { startFakeServer, type FakeServer } from '../../../tests/server/app';

let server: FakeServer | undefined;

export async function setup(): Promise<void> {
  server = await startFakeServer({ port: Number(process.env.VELMOR_ENGINE_SERVER_PORT) });
}

export async function teardown(): Promise<void> {
  await server?.close();
}
