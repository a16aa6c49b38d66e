// The verification code exchange of an encrypted one-to-one call, carried in the `code` participant
// attribute: the caller commits to its nonce (step 1), the callee answers with its own (step 2), the
// caller reveals its nonce (step 3); both derive the code from the epoch's call secret and the two
// nonces. The caller cannot steer the code, having committed before it saw the callee's nonce.
import { callCodeSymbols } from '../code/ornaments';
import { KEYRING_SIZE, parseEpochRange } from './CallKeys';
import { formatCodeValue, parseCodeValue, sameBytes } from './codeValue';
import type { CallSecret } from './mediaTypes';

export interface CodeExchangeOptions {
  caller: boolean;
  publish(value: string): Promise<void>;
  onCode(symbols: number[]): void;
  commit(epoch: number, nonce: Uint8Array): Uint8Array;
  derive(secret: Uint8Array, epoch: number, callerNonce: Uint8Array, calleeNonce: Uint8Array): Uint8Array;
  random?: (n: number) => Uint8Array;
  log?: (text: string, error?: unknown) => void;
}

const NONCE_BYTES = 32;

export class CallCodeExchange {
  private readonly secrets = new Map<number, Uint8Array>();
  private attached = false;
  private closed = false;
  private done = false;
  private peer: string | undefined;
  private peerEpochs: { min: number; max: number } | undefined;
  private peerValue: string | undefined;
  private epoch: number | undefined;
  private nonce: Uint8Array | undefined;
  /** The commitment: the caller's own, or the one the callee received. */
  private promise: Uint8Array | undefined;
  private readonly random: (n: number) => Uint8Array;
  private readonly log: (text: string, error?: unknown) => void;

  constructor(private readonly o: CodeExchangeOptions) {
    this.random = o.random ?? ((n) => crypto.getRandomValues(new Uint8Array(n)));
    this.log = o.log ?? ((text, error) => console.warn(text, error));
  }

  addSecret({ epoch, secret }: CallSecret): void {
    if (this.closed) return;
    this.secrets.set(epoch, secret);
    while (this.secrets.size > KEYRING_SIZE) this.secrets.delete(Math.min(...this.secrets.keys()));
    this.step();
  }

  attach(): void {
    this.attached = true;
    this.step();
  }

  peerChanged(identity: string, attributes: Record<string, string>): void {
    this.peer ??= identity;
    if (identity !== this.peer) return;
    this.peerEpochs = parseEpochRange(attributes.e2ee);
    this.peerValue = attributes.code;
    this.step();
  }

  close(): void {
    this.closed = true;
  }

  private step(): void {
    if (this.closed || !this.attached || this.done) return;
    try {
      if (this.o.caller) this.callerStep();
      else this.calleeStep();
    } catch (error) {
      this.log('call code:', error);
      this.done = true;
    }
  }

  private callerStep(): void {
    if (!this.promise) {
      const range = this.peerEpochs;
      if (!range) return;
      const fitting = [...this.secrets.keys()].filter((epoch) => epoch >= range.min && epoch <= range.max);
      if (fitting.length === 0) return;
      const epoch = Math.max(...fitting);
      const nonce = this.random(NONCE_BYTES);
      const promise = this.o.commit(epoch, nonce);
      Object.assign(this, { epoch, nonce, promise });
      this.publish(formatCodeValue(epoch, [promise]));
      return;
    }
    const value = parseCodeValue(this.peerValue);
    if (!value || value.items.length !== 1 || value.epoch !== this.epoch) return;
    const secret = this.secrets.get(value.epoch);
    if (!secret) return;
    this.done = true;
    this.publish(formatCodeValue(value.epoch, [this.promise, this.nonce!]));
    this.show(this.o.derive(secret, value.epoch, this.nonce!, value.items[0]));
  }

  private calleeStep(): void {
    const value = parseCodeValue(this.peerValue);
    if (!value || value.items.length > 2) return;
    const [commitment, revealed] = value.items;
    if (!this.promise) {
      if (!this.secrets.has(value.epoch)) return;
      const nonce = this.random(NONCE_BYTES);
      Object.assign(this, { epoch: value.epoch, nonce, promise: commitment });
      this.publish(formatCodeValue(value.epoch, [nonce]));
      return;
    }
    if (value.items.length !== 2 || value.epoch !== this.epoch || !sameBytes(commitment, this.promise)) return;
    const secret = this.secrets.get(value.epoch);
    if (!secret) return;
    this.done = true;
    if (!sameBytes(this.o.commit(value.epoch, revealed), this.promise)) {
      this.log('call code: revealed nonce does not match the commitment');
      return;
    }
    this.show(this.o.derive(secret, value.epoch, revealed, this.nonce!));
  }

  private publish(value: string): void {
    this.o.publish(value).catch((error) => this.log('call code attribute failed:', error));
  }

  private show(code: Uint8Array): void {
    this.o.onCode(callCodeSymbols(code));
  }
}
