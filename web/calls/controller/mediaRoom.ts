// The current call's media room: joining it (media code, encryption decision, token, the engine's
// connect), the one current media engine and its release, and what the engine reports, turned into
// call state and link health. A join overtaken by a hang-up, a merge or a newer join stops at its
// next check and leaves its room.
import { ApiError } from '../../session';
import type { CallControllerDeps } from './callDeps';
import { CallCryptoUnsupported, callRefusedReason } from './callErrors';
import type { CallState, EndReason, EndWord } from './callState';
import type { LinkHealth } from './linkHealth';
import type { CallMediaApi, CallMediaEvent, CallMediaModule } from '../media/mediaTypes';

/** What joining needs of the page: media code, encryption, token, devices. */
export type MediaRoomDeps = Pick<
  CallControllerDeps,
  'e2ee' | 'loadMedia' | 'makeCrypto' | 'requestToken' | 'ensureChat' | 'mediaUrl' | 'devices' | 'now' | 'log'
>;

export interface MediaRoomHost {
  state(): CallState;
  set(partial: Partial<CallState>): void;
  live(callId: string): boolean;
  end(callId: string, reason: EndReason, tellPeer: EndWord | false): void;
  /** The one-to-one call became active. */
  talking(): void;
  clearRingTimer(): void;
  prepare(chatId: string, create: boolean): Promise<boolean>;
  denied(mic: boolean, camera: boolean): void;
  /** A participant left: its seal grace ends. */
  unsealedLeft(identity: string): void;
  sealMismatch(callId: string, identity: string, sealed: boolean): void;
  readonly health: LinkHealth;
  readonly deps: MediaRoomDeps;
}

export class MediaRoom {
  private media: CallMediaApi | null = null;
  private offMedia: (() => void) | null = null;

  constructor(private readonly host: MediaRoomHost) {}

  /** The current media engine, if any. */
  get engine(): CallMediaApi | null {
    return this.media;
  }

  /** Forgets the current engine and leaves its room; `quick` when the page is going away. */
  release(quick = false): void {
    const engine = this.media;
    this.offMedia?.();
    this.offMedia = null;
    this.media = null;
    engine?.disconnect(quick).catch((error) => this.host.deps.log('media release failed', error));
  }

  async join(callId: string, reseal = false): Promise<void> {
    const host = this.host;
    let module: CallMediaModule;
    try {
      module = await host.deps.loadMedia();
    } catch (error) {
      host.deps.log('call media load failed', error);
      if (host.live(callId)) host.end(callId, 'failed', 'failed');
      return;
    }
    if (!host.live(callId)) return;
    const engine = module.createCallMedia();
    this.offMedia?.();
    this.media = engine;
    host.health.reset();
    this.offMedia = engine.on((event) => this.onMedia(callId, event));
    const stale = () => this.media !== engine || !host.live(callId);
    const chatId = host.state().chatId;

    try {
      if (!reseal && !host.state().outgoing) {
        let encrypted: boolean;
        try {
          await host.deps.ensureChat(chatId);
          encrypted = await host.prepare(chatId, false);
        } catch (error) {
          const refused = callRefusedReason(error) ?? (error instanceof CallCryptoUnsupported ? 'browser' : undefined);
          if (!refused) throw error;
          if (!stale()) host.end(callId, refused, 'failed');
          return;
        }
        if (stale()) return;
        if (encrypted !== host.state().encrypted) host.set({ encrypted });
      }
      const s = host.state();
      // The token names the call, one-to-one too: while two calls of a personal chat cross (glare),
      // the chat alone does not say which room this side belongs in.
      const access = await host.deps.requestToken(chatId, callId);
      if (stale()) return this.dropIfReplaced(engine);
      const crypto = s.encrypted ? await host.deps.makeCrypto() : undefined;
      if (stale()) return this.dropIfReplaced(engine);
      const e2ee = host.deps.e2ee();
      const asked = { mic: host.state().micOn, camera: host.state().cameraOn };
      await engine.connect(
        { url: host.deps.mediaUrl(access.url), token: access.token },
        {
          mic: asked.mic,
          camera: asked.camera,
          secrets: s.encrypted ? (listener) => e2ee.watchCall(chatId, callId, listener) : undefined,
          crypto,
          caller: s.outgoing,
          catchUp: s.encrypted ? () => e2ee.catchUpCall?.(chatId) : undefined,
          group: s.group,
          devices: host.deps.devices(),
        },
      );
      if (stale()) return this.dropIfReplaced(engine);
      const wanted = { mic: host.state().micOn, camera: host.state().cameraOn };
      if (host.state().group && host.state().phase === 'connecting') {
        host.clearRingTimer();
        host.set({ phase: 'active', startedAt: host.deps.now() });
        host.health.syncLost(callId);
      }
      host.set({ inRoom: true, audioBlocked: engine.audioBlocked });
      if (wanted.mic !== asked.mic || wanted.camera !== asked.camera) {
        try {
          if (wanted.mic !== asked.mic) await engine.setMic(wanted.mic);
          if (wanted.camera !== asked.camera) await engine.setCamera(wanted.camera);
        } catch (error) {
          host.deps.log('call devices after join failed', error);
        }
      }
    } catch (error) {
      host.deps.log('call join failed', error);
      if (stale()) return this.dropIfReplaced(engine);
      const code = error instanceof ApiError ? error.code : '';
      if (code === 'call_full') host.end(callId, 'full', false);
      else if (code === 'call_ended') host.end(callId, 'gone', false);
      else host.end(callId, 'failed', 'failed');
    }
  }

  /** A join overtaken by a newer engine leaves its room. */
  private dropIfReplaced(engine: CallMediaApi): void {
    if (this.media !== engine) engine.disconnect().catch((error) => this.host.deps.log('media release failed', error));
  }

  private onMedia(callId: string, event: CallMediaEvent): void {
    const s = this.host.state();
    if (s.callId !== callId || s.phase === 'idle') return;
    if (s.group) this.onGroupMedia(callId, event);
    else this.onPeerMedia(callId, event);
  }

  private onPeerMedia(callId: string, event: CallMediaEvent): void {
    const { host } = this;
    const ended = host.state().phase === 'ended';
    switch (event.type) {
      case 'remoteJoined': {
        const phase = host.state().phase;
        if (phase === 'connecting' || phase === 'outgoing') host.talking();
        host.health.peerBack();
        host.health.syncPeer();
        host.health.syncLost(callId);
        return;
      }
      case 'remoteLeft':
        host.unsealedLeft(event.identity);
        if (host.state().phase === 'active') {
          host.set({ remoteVideo: !!this.media?.remoteVideo, tracksVersion: host.state().tracksVersion + 1 });
          host.health.peerLeft(callId);
        }
        return;
      case 'reconnecting':
      case 'reconnected':
        if (ended) return;
        this.reconnectMark(event.type === 'reconnecting', () => ({ remoteVideo: !!this.media?.remoteVideo }));
        host.health.syncLost(callId);
        return;
      case 'quality':
        host.health.quality(event.mine, event.peer);
        return;
      case 'tracksChanged':
        host.set({
          remoteVideo: !!this.media?.remoteVideo,
          tracksVersion: host.state().tracksVersion + 1,
          audioBlocked: !!this.media?.audioBlocked,
        });
        host.health.syncPeer();
        return;
      case 'peerChanged':
        host.health.syncPeer();
        return;
      case 'code':
        if (!ended) host.set({ code: event.symbols });
        return;
      default:
        this.onCommonMedia(callId, event);
    }
  }

  private onGroupMedia(callId: string, event: CallMediaEvent): void {
    const { host } = this;
    const ended = host.state().phase === 'ended';
    switch (event.type) {
      case 'remoteJoined': {
        const phase = host.state().phase;
        if (phase === 'outgoing' || phase === 'connecting') {
          host.clearRingTimer();
          host.set({ phase: 'active', startedAt: host.deps.now() });
        }
        this.refreshTracks();
        host.health.syncLost(callId);
        return;
      }
      case 'remoteLeft':
        host.unsealedLeft(event.identity);
        this.refreshTracks();
        host.health.syncLost(callId);
        return;
      case 'tracksChanged':
      case 'peerChanged':
        this.refreshTracks();
        host.health.syncLost(callId);
        return;
      case 'reconnecting':
      case 'reconnected':
        if (ended) return;
        if (event.type === 'reconnected') this.refreshTracks();
        this.reconnectMark(event.type === 'reconnecting', () => ({}));
        host.health.syncLost(callId);
        return;
      case 'quality':
        host.health.quality(event.mine);
        return;
      case 'code':
        return;
      default:
        this.onCommonMedia(callId, event);
    }
  }

  private onCommonMedia(callId: string, event: CallMediaEvent): void {
    const { host } = this;
    switch (event.type) {
      case 'deviceDenied':
        host.denied(event.mic, event.camera);
        return;
      case 'sealMismatch':
        host.sealMismatch(callId, event.identity, event.sealed);
        return;
      case 'disconnected':
        if (host.state().phase === 'ended') return;
        host.end(callId, host.state().phase === 'active' ? 'lost' : 'failed', 'failed');
        return;
      default:
    }
  }

  private reconnectMark(reconnecting: boolean, extra: () => Partial<CallState>): void {
    if (reconnecting) this.host.set({ reconnecting: true });
    else this.host.set({ reconnecting: false, ...extra(), tracksVersion: this.host.state().tracksVersion + 1 });
  }

  private refreshTracks(): void {
    if (this.host.state().phase === 'ended') return;
    this.host.set({
      remoteVideo: !!this.media?.remoteVideo,
      tracksVersion: this.host.state().tracksVersion + 1,
      audioBlocked: !!this.media?.audioBlocked,
    });
  }
}
