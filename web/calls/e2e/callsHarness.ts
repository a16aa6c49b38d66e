// End-to-end set-up for calls through the messenger page: the fake messaging server with its MLS
// delivery service on, a real LiveKit server, the client built once against them (with the
// end-to-end hooks), and Debian's Chromium with fake camera and microphone. Each user is a browser
// context of its own: its own storage, encryption device and realtime connection.
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { openSignedIn, startLiveHarness, type LiveHarness, type LivePage } from '../../e2e/liveHarness';
import { startLiveKit, type LiveKitServer } from '../../../tests/server/livekit';
import type { CallMediaStats } from '../e2eHooks';
import type { CallState } from '../controller/callState';

export interface CallsWorld {
  live: LiveHarness;
  liveKit: LiveKitServer;
  addUser(name: string): string;
  /** A chat of the members (type 1 personal, 2 group); answers its id, a UUID as encrypted chats have. */
  addChat(members: string[], type?: number, title?: string): string;
  /** A signed-in messenger page of the user at `path`, connected, its encryption device published. */
  open(userId: string, path: string): Promise<CallUser>;
  stop(): Promise<void>;
}

export interface CallUser extends LivePage {
  id: string;
}

export interface CallKeyState {
  /** The epochs held, "first-last". */
  announced: string;
  /** The epoch the own media is sent with. */
  sending: number | null;
}

interface CallHooks {
  state(): CallState;
  stats(): Promise<CallMediaStats>;
  keys(): CallKeyState;
  foreignKeys(): void;
}

// The functions below run in the page: each names the hooks itself.
type HookWindow = { __velmorCalls: CallHooks };
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` until it answers true; `what` may say what was last seen. */
export async function until(what: string | (() => string), check: () => Promise<boolean> | boolean, timeoutMs = 20_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === 'string' ? what : what()}`);
    await sleep(100);
  }
}

export async function startCallsWorld(): Promise<CallsWorld> {
  const [live, liveKit] = await Promise.all([startLiveHarness({ fakeMedia: true }), startLiveKit()]);
  const { server } = live;
  server.state.mls.enabled = true;
  await fetch(`${server.url}/test/livekit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ url: liveKit.url, key: liveKit.key, secret: liveKit.secret }),
  });

  const published = (userId: string) =>
    [...server.state.mls.devices.values()].some((d) => d.userId === userId && d.keyPackages.length > 0);

  return {
    live,
    liveKit,
    addUser: (name) => server.state.addUser({ name }).id,
    addChat: (members, type = 1, title) => server.state.chats.addChat({ members, type, ...(title ? { title } : {}) }).id,
    async open(userId, path) {
      const user = await openSignedIn(live, userId);
      await user.page.goto(path);
      await until(`${userId} online`, () => server.realtime.socketsOf(userId).length > 0);
      // Others can put this device into a chat's group from now on.
      await until(`${userId}'s device published`, () => published(userId));
      return { ...user, id: userId };
    },
    async stop() {
      await live.stop();
      await liveKit.stop();
    },
  };
}

export interface CallJourneys {
  /** The file's calls world, once started. */
  readonly world: CallsWorld;
  /** Opens the user's messenger page at `path`; it is closed after the journey. */
  open(userId: string, path: string): Promise<Page>;
  /** A page whose problems are expected (it was crashed on purpose). */
  excuse(page: Page): void;
  /** A step to run after the journey, before its pages close (undoing a test control). */
  afterwards(step: () => unknown): void;
}

/**
 * The journeys of one test file: one calls world for the file; after each journey its pages are
 * closed, and none of them may have reported a problem. A failed journey tells why: what each
 * page wrote to its console.
 */
export function callJourneys(): CallJourneys {
  let world: CallsWorld | undefined;
  let users: CallUser[] = [];
  const excused = new Set<Page>();
  const steps: Array<() => unknown> = [];
  beforeAll(async () => {
    world = await startCallsWorld();
  }, 120_000);
  afterAll(async () => world?.stop());
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') {
      for (const user of users) console.log(`console of ${user.id}:\n  ${user.consoleLines.join('\n  ')}`);
    }
    for (const step of steps.splice(0)) await step();
    const problems = users.filter((u) => !excused.has(u.page)).flatMap((u) => u.problems);
    await Promise.all(users.map((u) => u.context.close()));
    users = [];
    excused.clear();
    expect(problems).toEqual([]);
  });
  return {
    get world() {
      if (!world) throw new Error('the calls world is not started yet');
      return world;
    },
    async open(userId, path) {
      const user = await this.world.open(userId, path);
      users.push(user);
      return user.page;
    },
    excuse: (page) => void excused.add(page),
    afterwards: (step) => void steps.push(step),
  };
}

/** The server's pushes of these kinds stop reaching the user's pages; answers the function that ends it. */
export function withholdPushes(world: CallsWorld, userId: string, kinds: string[]): () => void {
  const { realtime } = world.live.server;
  const push = realtime.push;
  const withheld = new Set(kinds);
  realtime.push = (userIds, payload, options) =>
    push.call(realtime, withheld.has(payload.case ?? '') ? userIds.filter((id) => id !== userId) : userIds, payload, options);
  return () => {
    realtime.push = push;
  };
}

/**
 * The user's realtime connection lags: the server's pushes of new messages and group changes stop
 * reaching the user's pages, while requests are still answered. Answers the function that ends it.
 */
export function lagPushes(world: CallsWorld, userId: string): () => void {
  return withholdPushes(world, userId, ['messageNew', 'mlsChanged', 'mlsWelcome']);
}

/** The user's page never hears that it was taken out of a chat (as a modified client would ignore it). */
export function ignoreRemoval(world: CallsWorld, userId: string): () => void {
  return withholdPushes(world, userId, ['chatMembership', 'messageNew', 'mlsChanged', 'mlsWelcome']);
}

export const callState = (page: Page): Promise<CallState> => page.evaluate(() => (window as unknown as HookWindow).__velmorCalls.state());
export const mediaStats = (page: Page): Promise<CallMediaStats> => page.evaluate(() => (window as unknown as HookWindow).__velmorCalls.stats());
export const keyState = (page: Page): Promise<CallKeyState> => page.evaluate(() => (window as unknown as HookWindow).__velmorCalls.keys());
/** The page's calls from now on take keys of their own making: a participant without the group's key. */
export const useForeignKeys = (page: Page): Promise<void> => page.evaluate(() => (window as unknown as HookWindow).__velmorCalls.foreignKeys());
