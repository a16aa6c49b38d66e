// Runs a fault plan: a group conversation between the plan's devices (devices in this process,
// and a messenger page in Chromium when the plan has one) while the fake server misbehaves as the
// plan says; then the faults stop, everyone catches up, and the messenger's promises are checked.
// Each broken promise comes back as one line naming the seed.
import { create } from '@bufbuild/protobuf';
import type { Page } from 'playwright-core';
import { ChatType, ContentType, MessageSchema, type Message } from '../../session';
import { restAs } from '../../../tests/server/restCaller';
import { mlsMessageEpoch } from '../mlsHeader';
import { FaultBoard, LONGEST_PUSH_DELAY_MS } from './faultBoard';
import { seededRandom, type DeviceRef, type Injection, type Plan } from './faultPlan';
import { startDeviceWorld } from './devices';
import { NOT_WORDS, engineSlot } from './engineSlot';
import { pageUntil, type PageWorld } from './probePages';
import { ServerLies } from './serverLies';
import { sleep, waitFor } from './waiting';

const encoder = new TextEncoder();

/** A row as a device shows it: who sent it and what it says. */
export interface Shown {
  seq: number;
  sender: string;
  text: string;
  /** The server's row is an MLS message (not a plaintext one the chat took before its group). */
  sealed: boolean;
  /** The client id, where the device tells it (a page, of its own messages). */
  clientMsgId?: string;
}

/** A message a device accepted for sending, and the moment (in plan ticks) it did. */
interface Accepted {
  text: string;
  userId: string;
  device: string;
  tick: number;
  clientMsgId: string | null;
  /** Sent again by hand after it failed: its first tick, and the server's last row at the retry. */
  retried?: { tick: number; lastSeq: number };
}

/** One device of the plan, in this process or a page; it outlives reloads. */
export interface Slot {
  ref: DeviceRef;
  label: string;
  userId: string;
  deviceId: string;
  /** Signed out by the plan. */
  revoked: boolean;
  /** Takes a text for sending, as the composer does; answers its client id when this side knows it. */
  accept(text: string): Promise<string | null>;
  /**
   * For the sealing of this client id that gave these stored bytes, the moment of the latest news
   * of a change of members the device had had before it began (unknown for a page).
   */
  heardBefore(clientMsgId: string, stored: Uint8Array): number | undefined;
  /** Messages accepted and not yet confirmed by the server. */
  unsent(): Promise<number>;
  /** Back online at once, as when the network returns; answers the texts of failed sends retried by hand. */
  online(): Promise<string[]>;
  reload(): Promise<void>;
  /** The chat's members' texts as the device shows them. */
  shown(): Promise<Shown[]>;
  /** Hands the device every row of the chat, as a server that still delivered to it would. */
  handOver(): Promise<void>;
  /** Whether the device has its encryption up and a socket open. */
  ready(): Promise<boolean>;
  /** The manager's log lines, or the page's rows, for replaying a failing seed. */
  logs(): Promise<string[]>;
  stop(): void;
  /** A page: its tab is closed while `during` runs, then the messenger opens in a new one. */
  away?(during: () => Promise<void>): Promise<void>;
  /** A page: links it to its user's phone; answers the key for the QR value. */
  linkPhone?(): Promise<string>;
  /** A device in this process: whether it holds the chat's encryption start. */
  knowsEncrypted?(): boolean;
}

/** A messenger page in Chromium: the page's own engine, outbox and manager. */
function pageSlot(chatId: string, ref: DeviceRef, label: string, userId: string, deviceId: string, first: Page, random: () => number): Slot {
  let page = first;
  const url = first.url();
  const slot: Slot = {
    ref,
    label,
    userId,
    deviceId,
    revoked: false,
    // Resolves once the message shows in the page's conversation, as after pressing Send.
    async accept(text) {
      await page.evaluate(([id, t]) => window.probe.queue(id, t), [chatId, text] as const);
      return null;
    },
    heardBefore: () => undefined,
    unsent: () =>
      page
        .evaluate((id) => window.probe.items(id).filter((i) => i.status === 'sending' || i.status === 'pending' || i.status === 'failed').length, chatId)
        .catch(() => 1),
    async online() {
      await page.evaluate(() => void window.dispatchEvent(new Event('online'))).catch(() => undefined);
      return page.evaluate((id) => window.probe.retryFailed(id), chatId).catch(() => []);
    },
    async away(during) {
      const context = page.context();
      await page.close();
      try {
        await during();
      } finally {
        page = await context.newPage();
        await page.goto(url);
        await pageUntil(page, () => window.probe?.status() === 'ready', null, 20_000).catch(() => undefined);
      }
    },
    linkPhone: () => page.evaluate(() => window.probe.linkPhone()),
    async reload() {
      if (random() < 0.5) {
        await page.reload();
      } else {
        // The tab is closed and the messenger opened again in a new one.
        const context = page.context();
        await page.close();
        page = await context.newPage();
        await page.goto(url);
      }
      await pageUntil(page, () => window.probe?.status() === 'ready', null, 20_000).catch(() => undefined);
    },
    async shown() {
      const items = await page.evaluate((id) => window.probe.items(id), chatId);
      return items
        .filter((i) => !NOT_WORDS.has(i.type))
        .map((i) => ({ seq: i.seq, sender: i.sender, text: i.text, sealed: true, clientMsgId: i.clientMsgId }));
    },
    handOver: async () => undefined,
    ready: () => page.evaluate(() => window.probe?.status() === 'ready' && window.probe.connection() === 'online').catch(() => false),
    logs: async () =>
      (await page.evaluate((id) => window.probe.items(id), chatId).catch(() => [])).map((i) => `${i.seq} ${i.type} ${i.sender} ${i.status ?? ''} ${i.mls ?? ''} ${i.text}`),
    stop: () => void page.context().close().catch(() => undefined),
  };
  return slot;
}

export interface RunOptions {
  /** Pages for plans that have one (their server is then shared, plan after plan). */
  pages?: PageWorld;
}

/** Runs the plan; answers the broken promises, one line each. */
export async function runPlan(plan: Plan, options: RunOptions = {}): Promise<string[]> {
  const { pages } = options;
  if (plan.pageUser !== null && !pages) throw new Error('a plan with a page needs pages');
  const world = await startDeviceWorld(pages?.server);
  const server = world.server;
  const random = seededRandom(plan.seed ^ 0x5eed);
  const users = plan.devices.map((_, i) => world.addUser(`Member ${i} of plan ${plan.seed}`));
  const chatId = world.addChat(plan.members.map((i) => users[i]), ChatType.GROUP);
  const board = new FaultBoard(random, plan.pageUser === null ? null : users[plan.pageUser]);
  // The devices in the chat's group at each epoch, as the delivery service's accepted commits left them.
  const rosters = new Map<number, Set<string>>();
  const mls = server.state.mls;
  mls.relayWhileLeaving = plan.relaying;
  const commit = mls.commit;
  mls.commit = (chat, committer, request) => {
    const outcome = commit.call(mls, chat, committer, request);
    if (outcome.ok && chat.id === chatId) rosters.set(outcome.epoch, new Set(mls.groups.get(chatId)!.members));
    return outcome;
  };
  // Every error the server answers a send or an MLS call with lets its device mark one message failed.
  server.controls.onRestAnswer = (method, path, status, deviceId) => board.answered(method, path, status, deviceId);
  const realtime = server.realtime;
  const answer = realtime.send;
  realtime.send = (connection, requestId, payload) => {
    const refusesSend = payload.case === 'error' && connection.received.some((e) => e.requestId === requestId && e.payload.case === 'messageNew');
    if (refusesSend) board.refused(connection.session.deviceId);
    answer.call(realtime, connection, requestId, payload);
  };
  const violations: string[] = [];
  const slots: Slot[] = [];
  const accepted: Accepted[] = [];
  /** What the server's lies did (for the log). */
  let toldLies: readonly string[] = [];
  try {
    for (const [user, count] of plan.devices.entries()) {
      for (let device = 0; device < count; device++) {
        const ref = { user, device };
        const label = `device ${device} of member ${user}`;
        if (user === plan.pageUser && device === 0) {
          const opened = await pages!.device(users[user]);
          slots.push(pageSlot(chatId, ref, `the page of member ${user}`, users[user], opened.deviceId, opened.page, random));
        } else {
          slots.push(await engineSlot(world, chatId, ref, label, users[user]));
        }
      }
    }
    const slotOf = (ref: DeviceRef) => slots.find((s) => s.ref.user === ref.user && s.ref.device === ref.device)!;
    const sessionOf = (deviceId: string) => [...server.state.sessions.values()].filter((s) => s.deviceId === deviceId && !s.revoked).at(-1)!;
    const callAs = (slot: Slot) => restAs(server, sessionOf(slot.deviceId).access);
    const owner = slots.find((s) => s.ref.user === 0)!;

    // Membership over the plan, in ticks: when each member last joined, and the spans users were out.
    let tick = 0;
    const joinedAt = new Map<string, number>(plan.members.map((i) => [users[i], 0]));
    // A span out of the group: `fromSeq`, the server's last row when the change was made (a
    // message stored above it was sealed after the change), `at` the moment it was made, and
    // `backAt` the seq of the row that tells of the user's return (a message stored below it was
    // sealed before the return).
    interface OutSpan {
      userId: string;
      fromSeq: number;
      at: number;
      backAt: number;
    }
    const lastSeq = () => Number(world.rows(chatId).at(-1)?.seq ?? 0);
    const outSpans: OutSpan[] = [];
    const revokedAt = new Map<Slot, OutSpan>();
    const written = new Map<string, Set<string>>(users.map((u) => [u, new Set<string>()]));
    let counter = 0;
    const accept = async (slot: Slot, text: string): Promise<Accepted> => {
      const message: Accepted = { text, userId: slot.userId, device: slot.label, tick: ++tick, clientMsgId: null };
      accepted.push(message);
      written.get(slot.userId)!.add(text);
      message.clientMsgId = await slot.accept(text);
      return message;
    };
    const goes = (userId: string, at: number) => {
      joinedAt.delete(userId);
      ++tick;
      outSpans.push({ userId, fromSeq: lastSeq(), at, backAt: Number.POSITIVE_INFINITY });
    };
    const expectStatus = (what: string, status: number, expected: number) => {
      if (status !== expected) throw new Error(`${what}: ${status}`);
    };

    // The server puts its own rows into the chat once it is encrypted (its group exists).
    const inject = async (how: Injection, as: string) => {
      if (!(await waitFor(() => server.state.mls.groups.has(chatId), 1_500))) return;
      const chat = server.state.chats.chats.get(chatId)!;
      const push = (message: Message) => server.realtime.push(chat.members, { case: 'messageNew', value: { message } });
      const text = `injected by the server (${++counter})`;
      if (how === 'plain') {
        push(server.state.chats.addMessage({ chatId, senderId: as, content: encoder.encode(text), contentType: ContentType.TEXT }).message);
      } else if (how === 'garbage') {
        const content = crypto.getRandomValues(new Uint8Array(96));
        push(server.state.chats.addMessage({ chatId, senderId: as, content, contentType: ContentType.MLS }).message);
      } else if (how === 'reattributed') {
        board.reattributeNext(as);
      } else if (how === 'replayed') {
        const sealed = chat.messages.filter((m) => m.contentType === ContentType.MLS && m.senderId !== as).at(-1);
        if (sealed) push(server.state.chats.addMessage({ chatId, senderId: as, content: sealed.content, contentType: ContentType.MLS }).message);
      } else {
        push(
          create(MessageSchema, {
            chatId,
            seq: BigInt(server.state.chats.lastSeq(chat) + 1),
            id: crypto.randomUUID(),
            senderId: as,
            clientMsgId: crypto.randomUUID(),
            content: encoder.encode(text),
            contentType: ContentType.TEXT,
            createdAtMs: BigInt(Date.now()),
          }),
        );
      }
    };

    // The server's lies about facts a device must not take on its word, told between the steps.
    const lies = new ServerLies({
      seed: plan.seed,
      server,
      chatId,
      random,
      slots: () => slots,
      members: () => server.state.chats.chats.get(chatId)!.members,
      accepted: () => accepted,
      accept: (slot, text) => accept(slot as Slot, text),
      async newDevice(userId, deviceId) {
        const user = users.indexOf(userId);
        const ref = { user, device: slots.filter((s) => s.ref.user === user).length };
        const slot = await engineSlot(world, chatId, ref, `new device ${ref.device} of member ${user}`, userId, deviceId);
        slots.push(slot);
        return slot;
      },
      refused: (deviceId) => board.refused(deviceId),
      tick: () => tick,
    });
    await lies.prepare(plan.lies);
    toldLies = lies.told;
    const tellLies = async (before: number) => {
      for (const planned of plan.lies.filter((l) => l.before === before)) await lies.tell(planned.lie);
    };
    server.controls.faults = lies.hooks(board);
    for (const [index, step] of plan.steps.entries()) {
      await tellLies(index);
      if (board.add(step)) continue;
      switch (step.kind) {
        case 'send': {
          const slot = slotOf(step.at);
          for (let i = 0; i < step.count; i++) await accept(slot, `plan ${plan.seed}: ${slot.label} says ${++counter}`);
          await sleep(Math.floor(random() * 120));
          break;
        }
        case 'pause':
          await sleep(step.ms);
          break;
        case 'dropSockets':
          server.realtime.dropSockets(users[step.user]);
          break;
        case 'reload':
          await slotOf(step.at).reload();
          break;
        case 'remove': {
          const at = Date.now();
          expectStatus(`removing member ${step.user}`, (await callAs(owner)('DELETE', `/v1/groups/${chatId}/members/${users[step.user]}`)).status, 204);
          goes(users[step.user], at);
          break;
        }
        case 'leave': {
          const device = slots.find((s) => s.ref.user === step.user && !s.revoked)!;
          const at = Date.now();
          expectStatus(`member ${step.user} leaving`, (await callAs(device)('POST', `/v1/groups/${chatId}/leave`)).status, 204);
          goes(users[step.user], at);
          break;
        }
        case 'add': {
          expectStatus(`adding member ${step.user}`, (await callAs(owner)('POST', `/v1/groups/${chatId}/members`, { user_ids: [users[step.user]] })).status, 200);
          joinedAt.set(users[step.user], ++tick);
          const backAt = Number(world.rows(chatId).at(-1)?.seq ?? 0);
          for (const span of outSpans) if (span.userId === users[step.user] && span.backAt === Number.POSITIVE_INFINITY) span.backAt = backAt;
          break;
        }
        case 'revoke': {
          const target = slotOf(step.at);
          const other = slots.find((s) => s.userId === target.userId && s !== target && !s.revoked)!;
          const at = Date.now();
          expectStatus(`signing out ${target.label}`, (await callAs(other)('DELETE', `/v1/devices/${target.deviceId}`)).status, 204);
          target.revoked = true;
          ++tick;
          revokedAt.set(target, { userId: target.userId, fromSeq: lastSeq(), at, backAt: Number.POSITIVE_INFINITY });
          break;
        }
        case 'loseRefresh': {
          // The page's access token expires; its next handshake asks for a refresh, whose answer is lost.
          const page = slots.find((s) => s.ref.user === plan.pageUser && s.ref.device === 0)!;
          server.state.expireAccess(sessionOf(page.deviceId).id);
          server.realtime.dropSockets(page.userId);
          break;
        }
        case 'inject':
          await inject(step.how, users[step.as]);
          break;
      }
    }
    await tellLies(plan.steps.length);

    // The faults stop; delayed pushes land; every device comes back online and its outbox drains.
    server.controls.faults = null;
    lies.end();
    server.controls.clearReplyRules();
    server.controls.clearRest();
    await sleep(LONGEST_PUSH_DELAY_MS);
    const live = slots.filter((s) => !s.revoked);
    const members = () => server.state.chats.chats.get(chatId)!.members;
    // A send the page marked failed is sent again by its user: accepted anew, after the others.
    // Only a send the server answered with an error (to the send, or to a call of the MLS service
    // its sealing made) may have failed; any other is kept until it goes.
    for (const slot of live) {
      const failed = await slot.online();
      const refused = board.refusedSends.get(slot.deviceId) ?? 0;
      if (failed.length > refused) violations.push(`${slot.label} marked ${failed.length} messages failed, though the server refused ${refused} of its sends and calls`);
      for (const text of failed) {
        const message = accepted.find((m) => m.device === slot.label && m.text === text);
        if (!message) continue;
        message.retried = { tick: message.tick, lastSeq: lastSeq() };
        message.tick = ++tick;
      }
    }
    const online = Date.now() + 20_000;
    for (const slot of live) {
      if (!(await waitFor(() => slot.ready(), online - Date.now()))) violations.push(`${slot.label} never came back online`);
    }
    const drained = Date.now() + 30_000;
    for (const slot of live.filter((s) => members().includes(s.userId))) {
      if (!(await waitFor(async () => (await slot.unsent()) === 0, drained - Date.now()))) {
        violations.push(`${slot.label} still holds ${await slot.unsent()} unsent messages after the faults`);
      }
    }

    // The page's client ids of its own messages, from its timeline.
    for (const slot of live) {
      for (const row of await slot.shown()) {
        const message = accepted.find((m) => m.device === slot.label && m.text === row.text && m.clientMsgId === null);
        if (message && row.sender === slot.userId && row.clientMsgId) message.clientMsgId = row.clientMsgId;
      }
    }
    // A failed send the server had stored all the same keeps its first row: it stays where it was written.
    for (const message of accepted) {
      const stored = message.retried && world.rows(chatId).find((row) => row.senderId === message.userId && row.clientMsgId === message.clientMsgId);
      if (stored && Number(stored.seq) <= message.retried!.lastSeq) message.tick = message.retried!.tick;
    }

    // 4. No group is left frozen: every current member writes once more, and the others read it.
    const finals: Accepted[] = [];
    for (const userId of members()) {
      const slot = live.find((s) => s.userId === userId)!;
      finals.push(await accept(slot, `plan ${plan.seed}: ${slot.label} writes after the faults`));
    }
    // Every device of every member gets into the chat's group once the faults stop (a chat that
    // went without one, a member writing alone, has none to get into).
    const inGroup = Date.now() + 20_000;
    for (const slot of live.filter((s) => members().includes(s.userId) && mls.groups.has(chatId))) {
      if (!(await waitFor(() => mls.groups.get(chatId)?.members.has(slot.deviceId) === true, inGroup - Date.now()))) {
        violations.push(`${slot.label} never got into the chat's group`);
      }
    }

    // 1. Every accepted message reaches every device of everyone who was a member when it was
    // accepted and still is, once, in each sender's order; after a reload too.
    // A message that never reached the server because its device was signed out, or its writer
    // is out of the group at the end, is owed to nobody. One whose writer was removed and added
    // again is still owed: the device kept it until it could go.
    const wentOut = (m: Accepted) => {
      const sender = slots.find((s) => s.label === m.device)!;
      const stillThere = !sender.revoked && joinedAt.has(m.userId);
      return stillThere || world.rows(chatId).some((row) => row.senderId === m.userId && row.clientMsgId === m.clientMsgId);
    };
    // An addition that could not be committed lets the message go without the new member (it reads
    // later through its welcome or the phone): a message sealed in an epoch whose group lacked the
    // device of a member added during the plan is not owed to that device. The messages written
    // after the faults are owed to everyone: by then every Add must have gone through.
    const rowOf = (m: Accepted) => world.rows(chatId).find((row) => row.senderId === m.userId && row.clientMsgId === m.clientMsgId);
    const sealedWithout = (slot: Slot, m: Accepted) => {
      if (finals.includes(m)) return false;
      const epoch = mlsMessageEpoch(rowOf(m)?.content ?? new Uint8Array());
      const roster = epoch === null ? undefined : rosters.get(epoch);
      return ((joinedAt.get(slot.userId) ?? 0) > 0 || lies.cameLate(slot.label)) && roster !== undefined && !roster.has(slot.deviceId);
    };
    // A message the server put under another member's name is refused by everyone: owed to nobody either.
    const reattributed = (m: Accepted) =>
      board.reattributed.has(`${m.userId}/${m.clientMsgId}`) &&
      !world.rows(chatId).some((row) => row.senderId === m.userId && row.clientMsgId === m.clientMsgId);
    const mustShow = (slot: Slot) => {
      const joined = joinedAt.get(slot.userId);
      // A device's own messages are owed to it too, from where it keeps them.
      const owed = (m: Accepted) => m.device === slot.label || (joined! < m.tick && !sealedWithout(slot, m));
      return joined === undefined || slot.revoked ? [] : accepted.filter((m) => wentOut(m) && !reattributed(m) && owed(m) && lies.owes(slot.label, m));
    };
    const missing = async (slot: Slot) => {
      const texts = new Set((await slot.shown()).map((s) => s.text));
      return mustShow(slot).filter((m) => !texts.has(m.text)).length;
    };
    const checkDelivery = async (when: string) => {
      const deadline = Date.now() + 20_000;
      for (const slot of live) await waitFor(async () => (await missing(slot)) === 0, deadline - Date.now());
      for (const slot of live) {
        // Every copy counts, two at one seq as well.
        const shown = await slot.shown();
        const seqsOf = (text: string) => shown.filter((s) => s.text === text).map((s) => s.seq);
        for (const message of mustShow(slot)) {
          const copies = seqsOf(message.text).length;
          if (copies !== 1) violations.push(`invariant ${finals.includes(message) ? 4 : 1}${when}: ${slot.label} shows "${message.text}" ${copies} times`);
        }
        for (const sender of new Set(mustShow(slot).map((m) => m.device))) {
          const inOrder = mustShow(slot).filter((m) => m.device === sender).sort((x, y) => x.tick - y.tick);
          const seqs = inOrder.flatMap((m) => seqsOf(m.text).slice(0, 1));
          if (seqs.some((seq, i) => i > 0 && seq < seqs[i - 1])) violations.push(`invariant 1${when}: ${slot.label} shows the messages of ${sender} out of order`);
        }
      }
    };
    await checkDelivery('');
    for (const slot of live) await slot.reload();
    await checkDelivery(' after a reload');

    // 2. A device signed out, or of a member removed or gone, opens nothing stored after that, even
    // when handed every row of the chat: stored after the change, a message was sealed after it
    // (the checking service refuses one sealed for a device that is to leave). A service that
    // relays anything leaves it to the sender: a message its device sealed after it had heard of
    // the change. A plaintext row counts from the chat's first encrypted row on.
    const rows = world.rows(chatId);
    const encryptedFrom = Math.min(...rows.filter((row) => row.contentType === ContentType.MLS).map((row) => Number(row.seq)));
    const senderOf = (m: Accepted) => slots.find((s) => s.label === m.device)!;
    const barredBy = (m: Accepted, span: OutSpan) => {
      const row = rowOf(m);
      if (!row) return false;
      const seq = Number(row.seq);
      if (seq <= span.fromSeq || seq >= span.backAt || (row.contentType !== ContentType.MLS && seq < encryptedFrom)) return false;
      if (!plan.relaying) return true;
      const heard = senderOf(m).heardBefore(m.clientMsgId ?? '', row.content);
      return heard !== undefined && heard >= span.at;
    };
    for (const slot of slots) {
      const spans = outSpans.filter((s) => s.userId === slot.userId);
      const revoked = revokedAt.get(slot);
      if (revoked !== undefined) spans.push(revoked);
      const barred = accepted.filter((m) => m.device !== slot.label && spans.some((span) => barredBy(m, span)));
      if (barred.length === 0) continue;
      await slot.handOver();
      const texts = new Set((await slot.shown()).map((row) => row.text));
      for (const m of barred) if (texts.has(m.text)) violations.push(`invariant 2: ${slot.label} opens "${m.text}", sealed after it was out`);
    }

    // 3. Nothing shows as a member's words that the member did not write.
    for (const slot of slots) {
      for (const row of await slot.shown()) {
        if (!written.get(row.sender)?.has(row.text)) {
          violations.push(`invariant 3: ${slot.label} shows "${row.text}" as written by member ${users.indexOf(row.sender)}`);
        }
      }
    }

    // 5. What the server said that was not so changed nothing a device shows or sends.
    violations.push(...(await lies.check()).map((line) => `invariant 5: ${line}`));
  } catch (error) {
    violations.push(`the run broke off: ${error instanceof Error ? error.message : String(error)}`);
  } finally {
    mls.commit = commit;
    realtime.send = answer;
    server.controls.onRestAnswer = null;
    mls.relayWhileLeaving = false;
    mls.acceptPlain = false;
    // VELMOR_FAULT_LOG=1 prints what each device's manager logged in a run that broke a promise.
    if (process.env.VELMOR_FAULT_LOG && violations.length > 0) {
      for (const slot of slots) console.log(`-- ${slot.label} (device ${slot.deviceId}, user ${slot.userId})\n${(await slot.logs()).join('\n')}`);
      const rows = world.rows(chatId).map((row) => `${row.seq} ${row.contentType} ${row.senderId} epoch ${mlsMessageEpoch(row.content) ?? '-'} ${row.clientMsgId}`);
      console.log(`-- the server's rows\n${rows.join('\n')}`);
      const groups = [...rosters.entries()].map(([epoch, devices]) => `epoch ${epoch}: ${[...devices].join(' ')}`);
      console.log(`-- the group at each epoch\n${groups.join('\n')}`);
      const texts = accepted.map((m) => `${m.tick} ${m.device} ${m.clientMsgId ?? '-'} ${m.text}`);
      console.log(`-- accepted\n${texts.join('\n')}`);
      console.log(`-- the server's lies\n${plan.lies.map((l) => `before step ${l.before}: ${JSON.stringify(l.lie)}`).join('\n')}\n${toldLies.join('\n')}`);
    }
    server.controls.faults = null;
    slots.forEach((s) => s.stop());
    await world.stop();
  }
  return [...new Set(violations)].map((line) => `seed ${plan.seed}: ${line}`);
}
