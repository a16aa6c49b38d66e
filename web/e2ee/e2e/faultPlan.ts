// Fault plans: from a seed, the script of a group conversation between several devices of several
// users and the misbehaviour of the server and network around it. Pure: the same seed always
// draws the same plan, so a failing run is replayed from its seed alone.
import { drawLies, type PlannedLie } from './serverLies';

/** A small deterministic generator (mulberry32): numbers in [0, 1). */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

/** A device of the plan: user index and the device's index among that user's devices. */
export interface DeviceRef {
  user: number;
  device: number;
}

/** How a server puts words into the encrypted chat that no member sealed. */
export type Injection =
  /** A plaintext row under a member's name. */
  | 'plain'
  /** An MLS row of random bytes under a member's name. */
  | 'garbage'
  /** Another member's sealed row stored again under this member's name (a replay). */
  | 'replayed'
  /** The next sealed message of another member stored and pushed under this member's name. */
  | 'reattributed'
  /** A plaintext row pushed to the devices but never stored. */
  | 'pushOnly';

export type Step =
  /** The device's user writes `count` messages in a row. */
  | { kind: 'send'; at: DeviceRef; count: number }
  | { kind: 'pause'; ms: number }
  /** The next commits are refused with this status and code. */
  | { kind: 'refuseCommits'; times: number; status: number; code: string }
  /** The next commits are stored, and their answers lost. */
  | { kind: 'loseCommitAnswers'; times: number }
  /** The next REST calls of the MLS service (welcomes, claims, group infos, the chat's state) are lost or fail. */
  | { kind: 'breakMlsCalls'; times: number; lose: boolean }
  /** The next sends are stored and the socket then drops before the acknowledgement. */
  | { kind: 'loseAcks'; times: number }
  /** The next sends are answered with an error, stored or not. */
  | { kind: 'failSends'; times: number; stored: boolean }
  | { kind: 'dropSockets'; user: number }
  | { kind: 'refuseHandshakes'; times: number }
  | { kind: 'pushes'; mode: 'drop' | 'duplicate' | 'delay'; times: number }
  | { kind: 'reload'; at: DeviceRef }
  /** The access token of the page expires and the answer of its refresh is lost. */
  | { kind: 'loseRefresh' }
  | { kind: 'remove'; user: number }
  | { kind: 'add'; user: number }
  | { kind: 'leave'; user: number }
  | { kind: 'revoke'; at: DeviceRef }
  | { kind: 'inject'; how: Injection; as: number };

export interface Plan {
  seed: number;
  /** Devices per user; user 0 owns the group and stays in it. */
  devices: number[];
  /** Users in the group at the start. */
  members: number[];
  /** The user whose first device is a messenger page in Chromium, when the plan has one. */
  pageUser: number | null;
  /**
   * The delivery service relays what it is given, as one that does not check: it does not refuse a
   * message while the group holds a device that is to leave. Only the senders keep it out then.
   */
  relaying: boolean;
  steps: Step[];
  /** What the server says that is not so, between the steps (see `serverLies.ts`). */
  lies: PlannedLie[];
}

/** Draws the plan of a seed; `withPage` gives user 1's first device to a page. */
export function drawPlan(seed: number, withPage = false): Plan {
  const random = seededRandom(seed);
  const int = (low: number, high: number) => low + Math.floor(random() * (high - low + 1));
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];

  const users = int(3, 4);
  const devices = Array.from({ length: users }, (_, user) => (user === 0 ? 1 : int(1, 2)));
  // The last user may start outside the group, to be added later.
  const members = Array.from({ length: users }, (_, user) => user).filter((user) => user < users - 1 || random() < 0.6);
  const pageUser = withPage ? 1 : null;

  const inGroup = new Set(members);
  const revoked = new Set<string>();
  const live = (user: number) =>
    Array.from({ length: devices[user] }, (_, device) => ({ user, device })).filter((d) => !revoked.has(`${d.user}/${d.device}`));
  // The page's user stays in the group and keeps the page: the page's kept state is not read here.
  const removable = () => [...inGroup].filter((user) => user !== 0 && user !== pageUser);

  const steps: Step[] = [];
  const count = int(12, 22);
  for (let i = 0; i < count; i++) {
    const roll = random();
    if (roll < 0.34) {
      const user = pick([...inGroup]);
      steps.push({ kind: 'send', at: pick(live(user)), count: int(1, 3) });
    } else if (roll < 0.4) {
      steps.push({ kind: 'pause', ms: int(20, 300) });
    } else if (roll < 0.7) {
      const fault = int(0, 8);
      if (fault === 0) steps.push({ kind: 'refuseCommits', times: int(1, 3), ...pick([{ status: 500, code: 'internal' }, { status: 409, code: 'conflict' }]) });
      else if (fault === 1) steps.push({ kind: 'loseCommitAnswers', times: int(1, 2) });
      else if (fault === 2) steps.push({ kind: 'breakMlsCalls', times: int(1, 4), lose: random() < 0.5 });
      else if (fault === 3) steps.push({ kind: 'loseAcks', times: int(1, 2) });
      else if (fault === 4) steps.push({ kind: 'failSends', times: int(1, 2), stored: random() < 0.5 });
      else if (fault === 5) steps.push({ kind: 'dropSockets', user: int(0, users - 1) });
      else if (fault === 6) steps.push({ kind: 'refuseHandshakes', times: int(1, 3) });
      else if (fault === 7) steps.push({ kind: 'pushes', mode: pick(['drop', 'duplicate', 'delay'] as const), times: int(1, 6) });
      else if (pageUser !== null) steps.push({ kind: 'loseRefresh' });
    } else if (roll < 0.8) {
      const user = int(0, users - 1);
      const device = pick(live(user));
      steps.push({ kind: 'reload', at: device });
    } else if (roll < 0.93) {
      const change = int(0, 3);
      const outside = Array.from({ length: users }, (_, user) => user).filter((user) => !inGroup.has(user));
      if (change === 0 && removable().length > 0) {
        const user = pick(removable());
        inGroup.delete(user);
        steps.push({ kind: 'remove', user });
      } else if (change === 1 && removable().length > 0) {
        const user = pick(removable());
        inGroup.delete(user);
        steps.push({ kind: 'leave', user });
      } else if (change === 2 && outside.length > 0) {
        const user = pick(outside);
        inGroup.add(user);
        steps.push({ kind: 'add', user });
      } else {
        // A user keeps at least one device; the page is never signed out.
        const candidates = Array.from({ length: users }, (_, user) => user)
          .filter((user) => live(user).length > 1)
          .flatMap((user) => live(user).filter((d) => !(d.user === pageUser && d.device === 0)));
        if (candidates.length > 0) {
          const target = pick(candidates);
          revoked.add(`${target.user}/${target.device}`);
          steps.push({ kind: 'revoke', at: target });
        }
      }
    } else {
      const how = pick(pageUser === null ? (['plain', 'garbage', 'replayed', 'reattributed'] as const) : (['plain', 'garbage', 'replayed', 'reattributed', 'pushOnly'] as const));
      steps.push({ kind: 'inject', how, as: pick([...inGroup]) });
    }
  }
  // Drawn apart, so that a seed's steps stay what they were before plans could relay. Plans with a
  // page keep the checking service: when the page heard of a change is not known here.
  const relaying = pageUser === null && seededRandom(seed ^ 0x4e1a7)() < 0.4;
  return { seed, devices, members, pageUser, relaying, steps, lies: drawLies(seed, steps.length, pageUser !== null) };
}
