// The fake server's whole world, in memory: users, sessions with their tokens, chats and messages.
// Tests reach it directly (same process) or through the /test/ control endpoints.
import { randomBytes, randomUUID } from 'node:crypto';
import { ChatWorld } from './chats';
import { MediaStore } from './media';
import { MlsDelivery } from './mls';
import { FakePhone } from './phone';

export interface FakeUser {
  id: string;
  phone: string;
  name: string;
  username: string;
  /** Any further `User` fields (JSON mapping) that a test wants the server to report. */
  extra: Record<string, unknown>;
  /** The attachment of the profile photo; its address is signed afresh whenever the user is reported. */
  avatarAttachmentId?: string;
}

export interface FakeSession {
  id: string;
  userId: string;
  /** The device id carried in the access token's `did` claim. */
  deviceId: string;
  access: string;
  refresh: string;
  /** Access-token expiry, milliseconds since the epoch. */
  expiresAt: number;
  revoked: boolean;
  /** The refresh token replaced by the last rotation, and when it was replaced. */
  previousRefresh: string;
  rotatedAt: number;
}

/** A refresh's outcome: new tokens, a session the server revoked, or a token it does not take. */
export type RefreshResult = { tokens: TokenResponse } | { refused: 'revoked' | 'unknown' };

/** The REST body of a login or a refresh. */
export interface TokenResponse {
  user_id: string;
  access_token: string;
  refresh_token: string;
  expires_in: number;
  device_id: string;
}

function base64url(value: unknown): string {
  return Buffer.from(JSON.stringify(value)).toString('base64url');
}

/** A JWT-shaped access token; the client reads only its `did` claim and never checks the signature. */
function makeAccessToken(session: { id: string; userId: string; deviceId: string }): string {
  const header = base64url({ alg: 'none', typ: 'JWT' });
  const payload = base64url({
    sub: session.userId,
    sid: session.id,
    did: session.deviceId,
    jti: randomBytes(8).toString('hex'),
  });
  return `${header}.${payload}.fake`;
}

export class FakeState {
  readonly users = new Map<string, FakeUser>();
  readonly sessions = new Map<string, FakeSession>();
  /** Access token -> session id; old tokens are forgotten on every refresh. */
  private readonly byAccess = new Map<string, string>();
  private readonly byRefresh = new Map<string, string>();
  /** Lifetime of new access tokens in seconds. */
  accessLifetimeSec = 3600;
  /**
   * How long after a rotation the previous refresh token still works: its answer may have been
   * lost with a closed tab, and the next tab sends it again.
   */
  refreshGraceMs = 30_000;
  readonly chats = new ChatWorld(this);
  readonly media = new MediaStore();
  readonly mls = new MlsDelivery();
  /** The users' phones, which send linked devices the chat history. */
  readonly phone = new FakePhone(this);

  addUser(init: Partial<Omit<FakeUser, 'extra'>> & { extra?: Record<string, unknown> } = {}): FakeUser {
    const id = init.id ?? randomUUID();
    const user: FakeUser = {
      id,
      phone: init.phone ?? '',
      name: init.name ?? `User ${this.users.size + 1}`,
      username: init.username ?? '',
      extra: init.extra ?? {},
    };
    this.users.set(id, user);
    return user;
  }

  userByPhone(phone: string): FakeUser | undefined {
    for (const user of this.users.values()) if (user.phone === phone) return user;
    return undefined;
  }

  /** Opens a session for the user and answers with the login/refresh body. */
  issueSession(userId: string, deviceId: string = randomUUID()): TokenResponse {
    if (!this.users.has(userId)) throw new Error(`unknown user ${userId}`);
    const id = randomUUID();
    const session: FakeSession = {
      id,
      userId,
      deviceId,
      access: '',
      refresh: '',
      expiresAt: 0,
      revoked: false,
      previousRefresh: '',
      rotatedAt: 0,
    };
    this.sessions.set(id, session);
    return this.rotate(session);
  }

  /**
   * New access and refresh tokens for a session; the previous access token stops working, the
   * previous refresh token works on for the grace period.
   */
  private rotate(session: FakeSession): TokenResponse {
    this.byAccess.delete(session.access);
    this.byRefresh.delete(session.previousRefresh);
    session.previousRefresh = session.refresh;
    session.rotatedAt = Date.now();
    session.access = makeAccessToken(session);
    session.refresh = randomBytes(24).toString('base64url');
    session.expiresAt = Date.now() + this.accessLifetimeSec * 1000;
    this.byAccess.set(session.access, session.id);
    this.byRefresh.set(session.refresh, session.id);
    return this.currentTokens(session);
  }

  private currentTokens(session: FakeSession): TokenResponse {
    return {
      user_id: session.userId,
      access_token: session.access,
      refresh_token: session.refresh,
      expires_in: Math.max(1, Math.round((session.expiresAt - Date.now()) / 1000)),
      device_id: session.deviceId,
    };
  }

  /** The live session of a bearer access token, or undefined when the token is unknown, old or expired. */
  sessionForAccess(token: string): FakeSession | undefined {
    const id = this.byAccess.get(token);
    const session = id ? this.sessions.get(id) : undefined;
    if (!session || session.revoked || session.expiresAt <= Date.now()) return undefined;
    return session;
  }

  /**
   * Refresh with rotation: the current refresh token gets a new pair; the previous one, within the
   * grace period after its rotation, gets the current pair again (no new rotation); any other is
   * refused. A revoked session is refused as such.
   */
  refresh(refreshToken: string): RefreshResult {
    const id = this.byRefresh.get(refreshToken);
    const session = id ? this.sessions.get(id) : undefined;
    if (!session) return { refused: 'unknown' };
    if (session.revoked) return { refused: 'revoked' };
    if (refreshToken === session.refresh) return { tokens: this.rotate(session) };
    if (Date.now() - session.rotatedAt <= this.refreshGraceMs) return { tokens: this.currentTokens(session) };
    return { refused: 'unknown' };
  }

  /** Makes the session's access token expire now (the refresh token stays valid). */
  expireAccess(sessionId: string): void {
    const session = this.sessions.get(sessionId);
    if (session) session.expiresAt = Date.now() - 1;
  }

  revokeSession(sessionId: string): void {
    const session = this.sessions.get(sessionId);
    if (session) session.revoked = true;
  }
}
