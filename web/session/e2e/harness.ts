// Helpers for the engine's end-to-end tests: the fake server's test controls and a "page" that
// loads the session layer afresh (as a reload would) with a stored session.
import { vi } from 'vitest';

export const SERVER = `http://127.0.0.1:${process.env.VELMOR_ENGINE_SERVER_PORT}`;

export async function control<T = unknown>(path: string, body?: unknown): Promise<T> {
  const send = () =>
    fetch(`${SERVER}/test/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  // A kept-alive connection that the server closed while idle fails before the request arrives.
  const response = await send().catch((error: unknown) => {
    if ((error as { cause?: { code?: string } }).cause?.code !== 'UND_ERR_SOCKET') throw error;
    return send();
  });
  if (!response.ok) throw new Error(`control ${path}: ${response.status} ${await response.text()}`);
  return (response.status === 204 ? undefined : await response.json()) as T;
}

export interface Login {
  user_id: string;
  access_token: string;
  refresh_token: string;
  expires_in: number;
}

export async function addUser(name: string): Promise<string> {
  return (await control<{ id: string }>('users', { name })).id;
}

export async function login(userId: string): Promise<Login> {
  return control<Login>('sessions', { user_id: userId });
}

export async function addChat(members: string[]): Promise<string> {
  return (await control<{ id: string }>('chats', { members })).id;
}

export async function serverMessage(chatId: string, senderId: string, text: string, push = true) {
  return control<{ seq: string; client_msg_id: string }>('messages', { chat_id: chatId, sender_id: senderId, text, push });
}

export async function storedMessages(chatId: string) {
  return (await control<{ messages: Array<{ seq: string; client_msg_id: string; content: string; sender_id: string }> }>(`chats/${chatId}`)).messages;
}

/** Stores the session the way a login does, then loads the session layer as a fresh page. */
export async function openPage(session: Login) {
  localStorage.setItem(
    'velmor.session',
    JSON.stringify({
      userId: session.user_id,
      access: session.access_token,
      refresh: session.refresh_token,
      expiresAt: Date.now() + session.expires_in * 1000,
    }),
  );
  vi.resetModules();
  return import('../index');
}

export type Page = Awaited<ReturnType<typeof openPage>>;

/** Waits until `check` passes (real time). */
export async function eventually<T>(check: () => T | undefined | false, timeoutMs = 8_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`condition not met in ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** Like `eventually`, for checks that need a request. */
export async function eventuallyAsync<T>(check: () => Promise<T | undefined | false>, timeoutMs = 8_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`condition not met in ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** Another device of a user on the realtime socket, sending requests as that device would. */
export async function peerSocket(session: Login, wire: Pick<Page, 'encodeEnvelope' | 'decodeEnvelope'>) {
  const url = `${SERVER.replace(/^http/, 'ws')}/v1/ws?token=${encodeURIComponent(session.access_token)}&protocol=8`;
  const socket = new WebSocket(url, ['messenger.v1']);
  socket.binaryType = 'arraybuffer';
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  const waiting = new Map<string, (envelope: unknown) => void>();
  socket.onmessage = (event) => {
    const envelope = wire.decodeEnvelope(new Uint8Array(event.data as ArrayBuffer));
    if (envelope) waiting.get(envelope.requestId)?.(envelope);
  };
  let counter = 0;
  return {
    request(payload: Parameters<Page['encodeEnvelope']>[1]) {
      const id = `peer-${++counter}`;
      const reply = new Promise((resolve) => waiting.set(id, resolve));
      socket.send(wire.encodeEnvelope(id, payload));
      return reply;
    },
    close: () => socket.close(),
  };
}
