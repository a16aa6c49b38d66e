// PhoneHistory: the chat history that the user's phone sends to this device over the link made at
// the QR login. It polls the server for the parts the phone uploaded, opens and imports them as
// opened messages, keeps the transfer's progress for the history card, and asks the phone on
// demand for earlier messages of a chat and for files the server no longer holds. Without a link
// (a login by phone number) nothing here runs.
import { AttachmentSchema, ApiError, E2eeError, base64ToBytes, decodeJson, type HistoryPart } from '../../session';
import type { E2eeStatusApi, HistoryState } from '../status';
import type { HistoryLink } from './historyLink';
import { openHistoryPart } from './historyPart';
import {
  applyProgress,
  askWindow,
  coveredAfter,
  keepLatestSeen,
  mergeBegins,
  mergeE2eFrom,
  olderDecision,
  type OlderAnswer,
} from './historyRules';
import { derivePartKey } from './partKey';
import { screenHistory, type ScreenContext } from './screening';

export const TICK_MS = 5_000;
export const POLL_EVERY_MS = 15_000;
export const IDLE_AFTER_MS = 900_000;
export const PAUSED_AFTER_MS = 45_000;
export const CHAT_REQUEST_MS = 30_000;
export const MEDIA_REQUEST_MS = 120_000;
export const MEDIA_ANSWER_KEPT_MS = 72_000_000;
/** Answers held for requests not waited for yet, and handlers kept for timed-out requests. */
export const HELD_ANSWERS = 100;
/** Polls that may try to store a part before a storage failure that never passes gives it up. */
export const IMPORT_ATTEMPTS = 5;

const HISTORY_PATH = '/v1/devices/me/history';

/** One entry of the server's list of parts for this device. */
export interface ListedPart {
  index: number;
  attachment_id: string;
  /** Standard base64 of the phone's public key for this part. */
  key: string;
  total: number;
}

export interface PhoneHistoryDeps {
  api: {
    get<T>(path: string): Promise<T | undefined>;
    post<T>(path: string, body: unknown): Promise<T | undefined>;
    delete(path: string): Promise<unknown>;
  };
  /** A GET of a storage address, outside the REST client. */
  download(url: string): Promise<{ status: number; bytes(): Promise<Uint8Array> }>;
  manager: {
    readonly ready: boolean;
    /** Stores the messages; those of an `awaitRow` entry show only once their server row arrives. */
    importHistory(list: Array<{ chatId: string; messages: HistoryPart['chats'][number]['messages']; awaitRow?: boolean }>): Promise<number>;
  };
  status: E2eeStatusApi;
  /** Calls `poll` on each realtime trigger (the `historyReady` push, the connection's opening). */
  subscribe(poll: () => void): () => void;
  links: { load(): Promise<HistoryLink | null>; save(link: HistoryLink): Promise<void> };
  screen(): ScreenContext;
  leaveGuard(on: boolean): void;
  log(label: string, ...details: unknown[]): void;
}

/** A part that can never be used (gone, refused, not for this link, corrupt): handled and deleted. */
export class UnusablePart extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UnusablePart';
  }
}

type PartHandler = (part: HistoryPart) => void;

/** Puts into a map that keeps at most `HELD_ANSWERS` entries, dropping the oldest. */
function hold<V>(map: Map<string, V>, key: string, value: V): void {
  map.delete(key);
  map.set(key, value);
  while (map.size > HELD_ANSWERS) map.delete(map.keys().next().value!);
}

export class PhoneHistoryService {
  private link: HistoryLink | null = null;
  private generation = 0;
  private offs: Array<() => void> = [];
  private tick: ReturnType<typeof setInterval> | null = null;
  private polling: Promise<void> | null = null;
  private pollAgain = false;
  private lastPollAt = 0;
  private lastProgressAt = 0;
  private state: HistoryState = 'idle';
  private readonly waiters = new Map<string, PartHandler>();
  private readonly early = new Map<string, HistoryPart>();
  private readonly late = new Map<string, PartHandler>();
  private readonly mediaAnswers = new Map<string, { id: string | null; at: number }>();
  private readonly covered = new Map<string, number>();
  private readonly inFlight = new Set<string>();
  private readonly earlySeqs = new Map<string, number[]>();
  /** Part index -> polls whose import of it failed in storage. */
  private readonly importFailures = new Map<number, number>();

  constructor(private readonly deps: PhoneHistoryDeps) {}

  hasLink(): boolean {
    return this.link !== null;
  }

  // ---- start and stop ----

  async start(): Promise<void> {
    if (this.link || !this.deps.manager.ready) return;
    const generation = ++this.generation;
    let link: HistoryLink | null = null;
    try {
      link = await this.deps.links.load();
    } catch {
      link = null;
    }
    if (generation !== this.generation || !link || this.link) return;
    this.link = link;
    this.deps.status.setPhoneFrom({ ...link.e2eFrom });
    this.offs.push(this.deps.subscribe(() => void this.poll()));
    if (!link.finished) {
      this.lastProgressAt = Date.now();
      this.setState(link.seen.length > 0 ? 'loading' : 'waiting');
      this.tick = setInterval(() => this.onTick(), TICK_MS);
    }
    await this.poll();
  }

  stop(): void {
    this.generation += 1;
    this.link = null;
    this.deps.status.setPhoneFrom({});
    this.offs.forEach((off) => off());
    this.offs = [];
    this.stopTick();
    this.state = 'idle';
    this.deps.leaveGuard(false);
    for (const chatId of this.inFlight) this.deps.status.setPhoneAsk(chatId, null);
    for (const map of [this.waiters, this.early, this.late, this.mediaAnswers, this.covered, this.earlySeqs, this.importFailures]) map.clear();
    this.inFlight.clear();
  }

  private stopTick(): void {
    if (this.tick !== null) clearInterval(this.tick);
    this.tick = null;
  }

  private onTick(): void {
    const link = this.link;
    if (!link || link.finished) {
      this.stopTick();
      return;
    }
    const now = Date.now();
    if (now - this.lastPollAt >= POLL_EVERY_MS) void this.poll();
    // Nothing ever came since the login: the card goes away, whether it was still waiting or
    // had already paused.
    if ((this.state === 'waiting' || this.state === 'paused') && link.seen.length === 0 && now - link.at > IDLE_AFTER_MS) {
      this.setState('idle');
    } else if ((this.state === 'waiting' || this.state === 'loading') && now - this.lastProgressAt > PAUSED_AFTER_MS) {
      this.setState('paused');
    }
  }

  private setState(state: HistoryState): void {
    this.state = state;
    const link = this.link;
    this.deps.status.setHistory({ state, done: link?.sent ?? 0, total: link?.total ?? 0 });
    this.deps.leaveGuard(state === 'waiting' || state === 'loading');
  }

  // ---- polling ----

  /** One poll at a time; a call during a poll makes it run once more. */
  poll(): Promise<void> {
    if (this.polling) {
      this.pollAgain = true;
      return this.polling;
    }
    const run = (async () => {
      try {
        do {
          this.pollAgain = false;
          await this.pollOnce();
        } while (this.pollAgain && this.link);
      } finally {
        this.polling = null;
      }
    })();
    this.polling = run;
    return run;
  }

  private async pollOnce(): Promise<void> {
    const link = this.link;
    if (!link || !this.deps.manager.ready) return;
    this.lastPollAt = Date.now();
    let listed: ListedPart[];
    try {
      const body = await this.deps.api.get<{ parts?: ListedPart[] }>(HISTORY_PATH);
      listed = (body?.parts ?? []).filter((part) => Number.isInteger(part?.index));
    } catch (error) {
      this.deps.log('history list', error);
      return;
    }
    if (this.link !== link || listed.length === 0) return;
    listed.sort((a, b) => a.index - b.index);
    const seen = new Set(link.seen);
    const toDelete: number[] = [];
    for (const part of listed) {
      if (this.link !== link) return;
      if (!seen.has(part.index)) {
        try {
          await this.takePart(part, link);
        } catch (error) {
          this.deps.log('history part', part.index, error);
          if (!(error instanceof UnusablePart)) break;
        }
        if (this.link !== link) return;
        seen.add(part.index);
        link.seen.push(part.index);
      }
      toDelete.push(part.index);
    }
    link.seen = keepLatestSeen(link.seen);
    if (!(await this.save(link))) return;
    if (toDelete.length > 0) await this.deps.api.delete(`${HISTORY_PATH}?indexes=${toDelete.join(',')}`).catch(() => undefined);
  }

  /**
   * Saves the link while it is still the loaded one and the device is open. A stop (sign-out,
   * revocation, another tab) or a wipe that came while a poll or an answer was on its way must
   * not write the link back: that would make its database, private key included, again.
   * Answers false when nothing was written for that reason.
   */
  private async save(link: HistoryLink): Promise<boolean> {
    if (this.link !== link || !this.deps.manager.ready) return false;
    try {
      await this.deps.links.save(link);
    } catch (error) {
      this.deps.log('history save', error);
    }
    return true;
  }

  /** Fetches, opens and imports one listed part. */
  private async takePart(listed: ListedPart, link: HistoryLink): Promise<void> {
    const part = await this.openListed(listed, link);
    if (this.link !== link) return;
    await this.importPart(part, listed.total, link);
  }

  private async openListed(listed: ListedPart, link: HistoryLink): Promise<HistoryPart> {
    const { index } = listed;
    let record;
    try {
      record = decodeJson(AttachmentSchema, (await this.deps.api.get(`/v1/media/${encodeURIComponent(listed.attachment_id)}`)) ?? {});
    } catch (error) {
      if (error instanceof ApiError && (error.status === 403 || error.status === 404)) throw new UnusablePart(error.message);
      throw error;
    }
    if (record.expired || !record.url) throw new UnusablePart('history part is gone');
    const response = await this.deps.download(record.url);
    if (response.status === 403 || response.status === 404) throw new UnusablePart(`history part ${index}: ${response.status}`);
    if (response.status < 200 || response.status > 299) throw new Error(`history part ${index}: ${response.status}`);
    const ciphertext = await response.bytes();
    let part: HistoryPart;
    try {
      const key = await derivePartKey(link.priv, link.pub, base64ToBytes(listed.key));
      part = await openHistoryPart(ciphertext, key);
    } catch (error) {
      throw new UnusablePart(`history part ${index}: ${String(error)}`);
    }
    // The number inside is sealed with the part: a part listed again under another number is a
    // replay and is not taken.
    if (part.index !== index) throw new UnusablePart(`history part ${index}: sealed as part ${part.index}`);
    return part;
  }

  /**
   * Storing a part can fail for reasons that pass (a full disk, an aborted transaction): the part
   * stays on the server and the next poll tries again. Only a failure that lasts for
   * `IMPORT_ATTEMPTS` polls makes it unusable, so that it cannot hold back every later part for
   * good. A device that is not open, or a link that went meanwhile, leave it without counting.
   */
  private async importPart(part: HistoryPart, listedTotal: number, link: HistoryLink): Promise<void> {
    try {
      await this.importContent(part, listedTotal, link);
    } catch (error) {
      if (error instanceof E2eeError || this.link !== link) throw error;
      const attempts = (this.importFailures.get(part.index) ?? 0) + 1;
      if (attempts < IMPORT_ATTEMPTS) {
        this.importFailures.set(part.index, attempts);
        throw error;
      }
      this.importFailures.delete(part.index);
      throw new UnusablePart(`history part ${part.index}: not stored after ${attempts} attempts: ${String(error)}`);
    }
    this.importFailures.delete(part.index);
  }

  private async importContent(part: HistoryPart, listedTotal: number, link: HistoryLink): Promise<void> {
    if (part.chats.length > 0) {
      const { accepted, refused } = screenHistory(part.chats, this.deps.screen());
      if (refused.length > 0) this.deps.log('history refused', part.index, refused);
      if (accepted.length > 0) await this.deps.manager.importHistory(accepted);
      if (this.link !== link) return;
    }
    const e2eFrom = mergeE2eFrom(link.e2eFrom, part.chats);
    if (e2eFrom) {
      link.e2eFrom = e2eFrom;
      this.deps.status.setPhoneFrom({ ...e2eFrom });
    }
    mergeBegins(link.begins, part);
    const now = Date.now();
    for (const media of part.media) {
      this.mediaAnswers.set(media.attachmentId, { id: media.newAttachmentId || null, at: now });
    }
    if (part.requestId) this.answer(part.requestId, part);
    if (applyProgress(link, part, listedTotal)) {
      this.lastProgressAt = now;
      if (link.finished) this.stopTick();
      this.setState(link.finished ? 'done' : 'loading');
    }
  }

  /** Hands an answer to its request's waiter, or to the handler of a timed-out one, or holds it. */
  private answer(requestId: string, part: HistoryPart): void {
    const waiter = this.waiters.get(requestId);
    if (waiter) return waiter(part);
    const late = this.late.get(requestId);
    if (late) {
      this.late.delete(requestId);
      return late(part);
    }
    hold(this.early, requestId, part);
  }

  // ---- requests to the phone ----

  private async request(body: Record<string, unknown>, timeoutMs: number, late?: PartHandler): Promise<HistoryPart> {
    if (!this.link) throw new Error('no phone link');
    const reply = await this.deps.api.post<{ id?: string }>(`${HISTORY_PATH}/requests`, body);
    const id = reply?.id;
    if (!id) throw new Error('phone request without id');
    const arrived = this.early.get(id);
    if (arrived) {
      this.early.delete(id);
      return arrived;
    }
    return new Promise<HistoryPart>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.delete(id);
        if (late) hold(this.late, id, late);
        reject(new Error('phone did not answer'));
      }, timeoutMs);
      this.waiters.set(id, (part) => {
        clearTimeout(timer);
        this.waiters.delete(id);
        resolve(part);
      });
    });
  }

  /** What an answer for a chat's earlier messages covered, and where the chat's history begins. */
  private takeChatAnswer(chatId: string, before: number, part: HistoryPart, link: HistoryLink, windowLowest?: number): void {
    const entry = part.chats.find((chat) => chat.chatId === chatId);
    const returned = (entry?.messages ?? []).map((m) => Number(m.seq)).filter((seq) => seq > 0);
    const lowest = coveredAfter(this.covered.get(chatId), before, returned, windowLowest);
    this.covered.set(chatId, lowest);
    if (part.plain && (!entry || entry.reachedStart)) {
      const begins = link.begins[chatId];
      if (begins === undefined || lowest < begins) {
        link.begins[chatId] = lowest;
        void this.save(link);
      }
    }
  }

  /** The seqs of a chat's early rows changed: ask the phone for what lies below the covered part. */
  askPhone(chatId: string, earlySeqs: number[]): void {
    this.earlySeqs.set(chatId, earlySeqs);
    const link = this.link;
    if (!link || !this.deps.manager.ready || this.inFlight.has(chatId)) return;
    if (this.deps.status.getState().phoneAsk[chatId] === 'failed') return;
    const window = askWindow(earlySeqs, this.covered.get(chatId), link.begins[chatId]);
    if (!window) return;
    this.inFlight.add(chatId);
    this.deps.status.setPhoneAsk(chatId, 'loading');
    const askAgain = () => this.askPhone(chatId, this.earlySeqs.get(chatId) ?? []);
    const onLate: PartHandler = (part) => {
      if (this.link !== link) return;
      this.takeChatAnswer(chatId, window.before, part, link, window.lowest);
      this.deps.status.setPhoneAsk(chatId, null);
      askAgain();
    };
    void this.request({ kind: 'chat', chat_id: chatId, before_seq: window.before, limit: window.limit }, CHAT_REQUEST_MS, onLate)
      .then(
        (part) => {
          if (this.link !== link) return;
          this.takeChatAnswer(chatId, window.before, part, link, window.lowest);
          this.deps.status.setPhoneAsk(chatId, null);
        },
        (error: unknown) => {
          if (this.link !== link) return;
          this.deps.log('ask phone', chatId, error);
          this.deps.status.setPhoneAsk(chatId, 'failed');
        },
      )
      .finally(() => {
        if (this.link !== link) return;
        this.inFlight.delete(chatId);
        if (!this.deps.status.getState().phoneAsk[chatId]) askAgain();
      });
  }

  /** Asks again after the phone failed to answer. */
  retryAsk(chatId: string): void {
    this.deps.status.setPhoneAsk(chatId, null);
    this.askPhone(chatId, this.earlySeqs.get(chatId) ?? []);
  }

  /** Whether loading earlier history of a chat should ask the phone ("ask"), wait, or stop ("none"). */
  olderFromPhone(chatId: string, beforeSeq: number): OlderAnswer {
    const link = this.link;
    if (!link || !this.deps.manager.ready) return 'none';
    const asking = this.inFlight.has(chatId) || this.deps.status.getState().phoneAsk[chatId] !== undefined;
    return olderDecision(link.begins[chatId], beforeSeq, asking);
  }

  /** Asks the phone for up to `limit` messages of a chat below `beforeSeq`; true when it answered. */
  async askEarlier(chatId: string, beforeSeq: number, limit: number): Promise<boolean> {
    const link = this.link;
    if (!link) return false;
    this.inFlight.add(chatId);
    this.deps.status.setPhoneAsk(chatId, 'loading');
    const onLate: PartHandler = (part) => {
      if (this.link !== link) return;
      this.takeChatAnswer(chatId, beforeSeq, part, link);
      this.deps.status.setPhoneAsk(chatId, null);
    };
    try {
      const part = await this.request({ kind: 'chat', chat_id: chatId, before_seq: beforeSeq, limit }, CHAT_REQUEST_MS, onLate);
      if (this.link !== link) return false;
      this.takeChatAnswer(chatId, beforeSeq, part, link);
      this.deps.status.setPhoneAsk(chatId, null);
      return true;
    } catch (error) {
      if (this.link === link) {
        this.deps.log('ask phone earlier', chatId, error);
        this.deps.status.setPhoneAsk(chatId, 'failed');
      }
      return false;
    } finally {
      if (this.link === link) this.inFlight.delete(chatId);
    }
  }

  /** The id of a copy of the file that the phone uploaded, or null when it has none. */
  async mediaFromPhone(chatId: string, attachmentId: string): Promise<string | null> {
    const now = Date.now();
    const known = this.mediaAnswers.get(attachmentId);
    if (known && now - known.at < MEDIA_ANSWER_KEPT_MS) return known.id;
    for (const [id, answer] of this.mediaAnswers) if (now - answer.at >= MEDIA_ANSWER_KEPT_MS) this.mediaAnswers.delete(id);
    // A late answer still lands in the media answers when its part is imported.
    const part = await this.request({ kind: 'media', chat_id: chatId, attachment_id: attachmentId }, MEDIA_REQUEST_MS, () => undefined);
    return part.media.find((m) => m.attachmentId === attachmentId)?.newAttachmentId || null;
  }
}

