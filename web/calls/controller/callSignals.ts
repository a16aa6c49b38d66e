// Call signalling over the realtime connection: requests that await their reply and notifies that
// wait a little for the connection when it is down.
import { WsError, type CallVideoAction, type Envelope, type PayloadCase, type PayloadInit, type RealtimeStatus } from '../../session';
import { SOCKET_WAIT_MS } from './callState';

/** The part of the realtime connection the calls use (the page's, or a stand-in in tests). */
export interface CallRealtime {
  readonly connected: boolean;
  request(payload: PayloadInit): Promise<Envelope>;
  notify(payload: PayloadInit): void;
  on(name: 'status', handler: (status: RealtimeStatus) => void): () => void;
  on(name: 'open', handler: () => void): () => void;
  on(name: PayloadCase, handler: (value: never, envelope: Envelope) => void): () => void;
}

export interface OfferInit {
  callId: string;
  chatId: string;
  video: boolean;
  group?: boolean;
  invite?: string[];
  continueCallId?: string;
}

export class CallSignals {
  constructor(private readonly rt: CallRealtime) {}

  get connected(): boolean {
    return this.rt.connected;
  }

  sendCallOffer({ callId, chatId, video, group = false, invite = [], continueCallId = '' }: OfferInit): Promise<Envelope> {
    return this.rt.request({
      case: 'callOffer',
      value: { callId, chatId, video, group, inviteUserIds: invite, continueCallId, earlyJoin: !group },
    });
  }

  sendCallInvite(callId: string, chatId: string, userIds: string[]): Promise<Envelope> {
    return this.rt.request({ case: 'callInvite', value: { callId, chatId, userIds } });
  }

  sendCallVideo(callId: string, chatId: string, action: CallVideoAction): Promise<Envelope> {
    return this.rt.request({ case: 'callVideo', value: { callId, chatId, action } });
  }

  notifyCallRinging(callId: string, chatId: string): void {
    this.rt.notify({ case: 'callRinging', value: { callId, chatId } });
  }

  notifyCallAnswer(callId: string, chatId: string): void {
    this.waitForSocket(() => this.rt.notify({ case: 'callAnswer', value: { callId, chatId } }));
  }

  /** An end waits for the connection however long it is down: dropped, it would leave the other side in the call. */
  notifyCallEnd(callId: string, chatId: string, reason: string): void {
    this.whenConnected(() => this.rt.notify({ case: 'callEnd', value: { callId, chatId, reason } }));
  }

  private whenConnected(send: () => void): void {
    if (this.rt.connected) {
      send();
      return;
    }
    const off = this.rt.on('open', () => {
      off();
      send();
    });
  }

  /** Sends now when connected, else at the next opening within 10 s, else never. */
  waitForSocket(send: () => void): void {
    if (this.rt.connected) {
      send();
      return;
    }
    const off = this.rt.on('open', () => {
      clearTimeout(timer);
      off();
      send();
    });
    const timer = setTimeout(off, SOCKET_WAIT_MS);
  }

  /** Resolves at the next opening; rejects with `WsError` "offline" after `ms`. */
  waitForOpen(ms: number): Promise<void> {
    return new Promise((resolve, reject) => {
      const off = this.rt.on('open', () => {
        clearTimeout(timer);
        off();
        resolve();
      });
      const timer = setTimeout(() => {
        off();
        reject(new WsError('offline', 'not connected'));
      }, ms);
    });
  }
}
