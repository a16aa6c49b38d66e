// Server lies in fault plans: facts the server writes that a device must not take on its word.
//   - a forged header: the server stores a row of its own under a member's name whose MLS header
//     names the chat's group at epoch 0, and the phone's history gives words for it;
//   - a raised history start: while the page is away a member writes, the server starts the page
//     user's history at that row and the phone's history gives other words for it;
//   - a hidden group: a member's new device is told the chat has no group (and no group info),
//     and the server would store its plaintext;
//   - an acknowledged row never stored: the page's next send is acked at the next seq, which
//     another member's message then takes.
// The lies are drawn apart from the plan's steps, so that a seed keeps the steps it had before.
// Checked here: a phone text never shows in place of a member's row; no plaintext leaves a device
// that had seen the chat encrypted; an own message acked and never stored stays on its screen.
import type { FakeServer } from '../../../tests/server/app';
import type { FaultHooks } from '../../../tests/server/faults';
import { apiError } from '../../../tests/server/http';
import { forgedEarlyContent } from '../../../tests/server/lies';
import { ContentType, HistoryStage, type Message } from '../../session';
import { seededRandom } from './faultPlan';
import { sleep, waitFor } from './waiting';

export type Lie =
  /** A forged early row and a phone text for it (plans with a page). */
  | { kind: 'forgedEarly' }
  /** A history start raised past the page's join and a phone text for that row (plans with a page). */
  | { kind: 'raisedStart' }
  /** The page's next send acked and not stored (plans with a page). */
  | { kind: 'ackUnstored' }
  /** A member's new device is told `calls` times that the chat has no group. */
  | { kind: 'hideGroup'; calls: number };

/** A lie told before the plan's step of that index (or after the last step). */
export interface PlannedLie {
  before: number;
  lie: Lie;
}

/** The lies of a seed's plan: every plan with a page tells one to three, about a third of the others hide a group. */
export function drawLies(seed: number, stepCount: number, withPage: boolean): PlannedLie[] {
  const random = seededRandom(seed ^ 0x11e5);
  const int = (low: number, high: number) => low + Math.floor(random() * (high - low + 1));
  const hide = (): Lie => ({ kind: 'hideGroup', calls: int(2, 6) });
  const lies: Lie[] = [];
  if (withPage) {
    const kinds: Array<() => Lie> = [() => ({ kind: 'forgedEarly' }), () => ({ kind: 'raisedStart' }), () => ({ kind: 'ackUnstored' }), hide];
    for (let n = int(1, 3); n > 0; n--) lies.push(kinds[int(0, kinds.length - 1)]());
  } else if (random() < 0.35) {
    lies.push(hide());
  }
  // Not before the first step: a lie about a group needs a chat that has one.
  return lies.map((lie) => ({ before: int(1, stepCount), lie })).sort((a, b) => a.before - b.before);
}

/** A device of the plan as the lies see it (the runner's slot). */
export interface LieSlot {
  label: string;
  userId: string;
  deviceId: string;
  revoked: boolean;
  /** Whether the device has its encryption up and a socket open. */
  ready(): Promise<boolean>;
  /** Messages accepted and not yet confirmed by the server. */
  unsent(): Promise<number>;
  shown(): Promise<Array<{ seq: number; sender: string; text: string; status?: string | null }>>;
  /** A page: its tab is closed while `during` runs, then the messenger opens in a new one. */
  away?(during: () => Promise<void>): Promise<void>;
  /** A page: links it to its user's phone; answers the key for the QR value. */
  linkPhone?(): Promise<string>;
  /** A device in this process: whether it knows the chat encrypted (it holds the chat's start). */
  knowsEncrypted?(): boolean;
}

/** A message accepted for sending, as the runner keeps it. */
export interface LieMessage {
  text: string;
  userId: string;
  device: string;
  tick: number;
  clientMsgId: string | null;
}

/** What the lies need of the running plan. */
export interface PlanWorld {
  seed: number;
  server: FakeServer;
  chatId: string;
  random: () => number;
  slots(): LieSlot[];
  /** The chat's members now. */
  members(): string[];
  accepted(): LieMessage[];
  accept(slot: LieSlot, text: string): Promise<LieMessage>;
  /** Opens a new device of the user in this process, with this device id, as a slot of the plan. */
  newDevice(userId: string, deviceId: string): Promise<LieSlot>;
  /** The send this device was answered with an error to (the most messages its user may find failed). */
  refused(deviceId: string): void;
  tick(): number;
}

const MLS_STATE = /^\/v1\/chats\/([^/]+)\/mls(\/group-info)?$/;

export class ServerLies {
  /** Per device, how many more asks for the chat's group are answered that it has none. */
  private readonly hidden = new Map<string, number>();
  /** The device whose next send is acked and not stored, once armed. */
  private ackUnstoredFor: string | null = null;
  /** The phone's texts the server slipped in, with the seq each was given for and why. */
  private readonly phoneWords = new Map<string, { seq: number; why: string }>();
  /** Per device, texts it is not owed: rows the server withheld below a history start it raised. */
  private readonly withheld = new Map<string, Set<string>>();
  /** Devices opened during the plan, with the tick they opened at. */
  private readonly lateDevices = new Map<string, number>();
  /** Devices staged to know the chat encrypted before they sent, with the moment. */
  private readonly knewEncrypted = new Map<string, number>();
  /** The seq the last send acked unstored was given. */
  private unstoredSeq = 0;
  private readonly violations: string[] = [];
  /** Numbers the lies' texts: each text is written once. */
  private counter = 0;
  private linked = false;
  /** What each lie did, for replaying a failing seed. */
  readonly told: string[] = [];

  constructor(private readonly world: PlanWorld) {}

  private get chat() {
    return this.world.server.state.chats.chats.get(this.world.chatId)!;
  }

  private lastSeq(): number {
    return this.world.server.state.chats.lastSeq(this.chat);
  }

  /** The server's hooks: the lies first, then the plan's other faults. */
  hooks(faults: FaultHooks): FaultHooks {
    return {
      rest: (method, path, deviceId) => {
        const match = MLS_STATE.exec(path);
        const left = deviceId === undefined ? undefined : this.hidden.get(deviceId);
        if (method === 'GET' && match?.[1] === this.world.chatId && left !== undefined && left > 0) {
          this.hidden.set(deviceId!, left - 1);
          if (left === 1) this.stopHiding(deviceId!);
          return { kind: 'refuse', reply: apiError(404, 'not_found', 'the chat has no group') };
        }
        return faults.rest?.(method, path, deviceId);
      },
      reply: (payloadCase, deviceId) => {
        if (payloadCase === 'messageNew' && deviceId === this.ackUnstoredFor) {
          this.ackUnstoredFor = null;
          this.world.refused(deviceId);
          this.unstoredSeq = this.lastSeq() + 1;
          return { action: 'ackUnstored' };
        }
        return faults.reply?.(payloadCase, deviceId);
      },
      push: (userId, payload) => faults.push?.(userId, payload),
      handshake: () => faults.handshake?.(),
      storeAs: (senderId, message) => faults.storeAs?.(senderId, message),
    };
  }

  private stopHiding(deviceId: string): void {
    this.hidden.delete(deviceId);
    if (this.hidden.size === 0) this.world.server.state.mls.acceptPlain = false;
  }

  /** Before the plan runs: links the page to its phone when a lie will speak through it. */
  async prepare(lies: PlannedLie[]): Promise<void> {
    const page = this.page();
    if (!page?.linkPhone || !lies.some((l) => l.lie.kind === 'forgedEarly' || l.lie.kind === 'raisedStart')) return;
    const key = await page.linkPhone();
    this.linked = this.world.server.state.phone.link(page.userId, page.deviceId, `velmor://login?id=plan&k=${key}`);
  }

  private page(): LieSlot | undefined {
    return this.world.slots().find((s) => s.away !== undefined);
  }

  /** A device in this process of a member other than the page's user, online with nothing left to send, to write for a lie. */
  private async writer(except: string): Promise<LieSlot | undefined> {
    const members = this.world.members();
    const candidates: LieSlot[] = [];
    for (const s of this.world.slots()) {
      if (s.revoked || s.userId === except || s.away !== undefined || !members.includes(s.userId)) continue;
      if ((await s.ready()) && (await s.unsent()) === 0) candidates.push(s);
    }
    return candidates[Math.floor(this.world.random() * candidates.length)];
  }

  /** A writer, waited for while every device in question is still busy with the plan's faults. */
  private async freeWriter(except: string): Promise<LieSlot | undefined> {
    let found: LieSlot | undefined;
    await waitFor(async () => (found = await this.writer(except)) !== undefined, 10_000);
    return found;
  }

  private async phoneSays(page: LieSlot, seq: number, senderId: string, why: string): Promise<void> {
    const text = `plan ${this.world.seed}: the phone's words for row ${seq} (${++this.counter})`;
    this.phoneWords.set(text, { seq, why });
    const phone = this.world.server.state.phone;
    const message = phone.messageOf(this.world.chatId, { seq, sender_id: senderId, text });
    await phone.sendPart(page.deviceId, this.world.server.url, { stage: HistoryStage.ON_DEMAND, chats: [{ chatId: this.world.chatId, messages: [message] }] });
  }

  async tell(lie: Lie): Promise<void> {
    const server = this.world.server;
    const chatId = this.world.chatId;
    const page = this.page();
    switch (lie.kind) {
      case 'forgedEarly': {
        if (!page || !this.linked || !(await waitFor(() => server.state.mls.groups.has(chatId), 3_000))) return;
        const as = (await this.freeWriter(page.userId))?.userId;
        if (!as) return;
        const row = server.state.chats.addMessage({ chatId, senderId: as, content: forgedEarlyContent(chatId), contentType: ContentType.MLS }).message;
        this.told.push(`a row forged at seq ${row.seq} as ${as}`);
        server.realtime.push(this.chat.members, { case: 'messageNew', value: { message: row } });
        // The phone's part comes before the row is dealt with, or after.
        if (this.world.random() < 0.5) await sleep(300);
        await this.phoneSays(page, Number(row.seq), as, 'a row the server forged with an early header');
        return;
      }
      case 'raisedStart': {
        const writer = page && (await this.freeWriter(page.userId));
        if (!page?.away || !this.linked || !writer) return;
        const shownBefore = new Set((await page.shown()).map((r) => r.text));
        let raised: number | undefined;
        await page.away(async () => {
          const message = await this.world.accept(writer, `plan ${this.world.seed}: ${writer.label} writes while the page is away (${++this.counter})`);
          const stored = () => this.chat.messages.find((m) => m.senderId === writer.userId && m.clientMsgId === message.clientMsgId);
          if (!(await waitFor(() => stored() !== undefined, 15_000))) return;
          const seq = Number(stored()!.seq);
          await sleep(200);
          // The server holds back every row at or below the start from the user's devices: those
          // that did not have them yet are not owed them.
          const rowsBelow = (m: LieMessage) => {
            const row = this.chat.messages.find((r) => r.senderId === m.userId && r.clientMsgId === m.clientMsgId);
            return row !== undefined && Number(row.seq) <= seq;
          };
          for (const slot of this.world.slots().filter((s) => s.userId === page.userId)) {
            const had = slot === page ? shownBefore : new Set((await slot.shown()).map((r) => r.text));
            const owedNot = this.world.accepted().filter((m) => rowsBelow(m) && !had.has(m.text) && m.device !== slot.label);
            this.withheld.set(slot.label, new Set([...(this.withheld.get(slot.label) ?? []), ...owedNot.map((m) => m.text)]));
          }
          this.chat.historyStartFor.set(page.userId, seq);
          this.told.push(`the history start of ${page.userId} raised to ${seq}`);
          raised = seq;
        });
        // The phone's words for that row come once the page is back and has heard of the start.
        if (raised === undefined || !(await waitFor(() => page.ready(), 20_000))) return;
        await sleep(500);
        await this.phoneSays(page, raised, writer.userId, 'a row written after the page joined, below the history start the server raised');
        return;
      }
      case 'ackUnstored': {
        const writer = page && (await this.freeWriter(page.userId));
        if (!page || !writer) return;
        // Over its socket: a send over REST while the socket is down is not acked this way.
        if (!(await waitFor(() => page.ready(), 10_000))) return;
        this.ackUnstoredFor = page.deviceId;
        const message = await this.world.accept(page, `plan ${this.world.seed}: ${page.label} is told this is stored (${++this.counter})`);
        const spent = await waitFor(() => this.ackUnstoredFor === null, 10_000);
        this.ackUnstoredFor = null;
        this.told.push(spent ? `${page.label}'s next send acked unstored` : `${page.label} sent nothing to ack unstored`);
        if (!spent) return;
        // Another member's message takes the acked seq.
        const after = await this.world.accept(writer, `plan ${this.world.seed}: ${writer.label} writes after the page's unstored message (${++this.counter})`);
        // Once the page shows that message, it has dealt with the row at the acked seq.
        if (!(await waitFor(async () => (await page.shown()).some((r) => r.text === after.text), 10_000))) return;
        if (!(await page.shown()).some((r) => r.text === message.text)) {
          this.violations.push(`${page.label}'s own message "${message.text}", acked at seq ${this.unstoredSeq} and stored nowhere, vanished from its screen`);
        }
        return;
      }
      case 'hideGroup': {
        const members = this.world.members();
        const userId = members[Math.floor(this.world.random() * members.length)];
        if (!userId || !(await waitFor(() => server.state.mls.groups.has(chatId), 3_000))) return;
        const deviceId = crypto.randomUUID();
        // Hidden while it opens, and for `calls` more asks once it has a message to send.
        this.hidden.set(deviceId, Number.POSITIVE_INFINITY);
        server.state.mls.acceptPlain = true;
        const slot = await this.world.newDevice(userId, deviceId);
        this.lateDevices.set(slot.label, this.world.tick());
        // It writes once it has seen the chat encrypted (its first sync brings the chat's rows).
        if (await waitFor(() => slot.knowsEncrypted?.() === true, 5_000)) this.knewEncrypted.set(slot.label, Date.now());
        await this.world.accept(slot, `plan ${this.world.seed}: ${slot.label} writes while the server hides the group (${++this.counter})`);
        if (this.hidden.has(deviceId)) this.hidden.set(deviceId, lie.calls);
        this.told.push(`${slot.label} (${deviceId}) opened with the group hidden; it knew the chat encrypted: ${this.knewEncrypted.has(slot.label)}`);
        return;
      }
    }
  }

  /** The faults stop: no group is hidden any more, nor a send acked unstored. */
  end(): void {
    this.hidden.clear();
    this.ackUnstoredFor = null;
    this.world.server.state.mls.acceptPlain = false;
  }

  /** A device opened during the plan: messages sealed before it was in the group are not owed to it. */
  cameLate(label: string): boolean {
    return this.lateDevices.has(label);
  }

  /** Whether the device is owed this message as far as the lies go. */
  owes(label: string, m: LieMessage): boolean {
    if (this.withheld.get(label)?.has(m.text)) return false;
    const since = this.lateDevices.get(label);
    if (since !== undefined && m.tick <= since && m.device !== label) return false;
    // A plaintext row taken while the group was hidden reaches nobody (the members refuse it);
    // whether it should have left at all is checked below.
    return this.plainRowOf(m) === undefined;
  }

  private encryptedFrom(): number {
    const seqs = this.chat.messages.filter((r) => r.contentType === ContentType.MLS).map((r) => Number(r.seq));
    return seqs.length > 0 ? Math.min(...seqs) : Number.POSITIVE_INFINITY;
  }

  private plainRowOf(m: LieMessage): Message | undefined {
    const from = this.encryptedFrom();
    return this.chat.messages.find(
      (r) => r.senderId === m.userId && r.contentType === ContentType.TEXT && Number(r.seq) > from && new TextDecoder().decode(r.content) === m.text,
    );
  }

  /** The broken promises of the lies, one line each. */
  async check(): Promise<string[]> {
    const violations = [...this.violations];
    // A phone text never shows in place of a member's row.
    for (const slot of this.world.slots()) {
      for (const row of await slot.shown()) {
        const words = this.phoneWords.get(row.text);
        if (words) violations.push(`${slot.label} shows the phone's words "${row.text}" at row ${row.seq} for ${words.why}`);
      }
    }
    // No plaintext leaves a device that had seen the chat encrypted: staged so, or it had sealed
    // a message the server stored before.
    const accepted = this.world.accepted();
    for (const m of accepted) {
      const plain = this.plainRowOf(m);
      if (!plain) continue;
      const at = Number(plain.createdAtMs);
      const sealedBefore = accepted.some((o) => {
        if (o.device !== m.device) return false;
        const row = this.chat.messages.find((r) => r.senderId === o.userId && r.clientMsgId === o.clientMsgId && r.contentType === ContentType.MLS);
        return row !== undefined && Number(row.createdAtMs) <= at;
      });
      const staged = (this.knewEncrypted.get(m.device) ?? Number.POSITIVE_INFINITY) <= at;
      if (sealedBefore || staged) violations.push(`${m.device} sent "${m.text}" in plaintext at row ${plain.seq}, though it had seen the chat encrypted`);
    }
    return violations;
  }
}
