// Opening a chat the server makes (or brings back from hidden): its newest page goes through the
// encryption manager like every page from the server, so what it refuses stays refused.
import { create } from '@bufbuild/protobuf';
import { afterEach, expect, it, vi } from 'vitest';
import { ChatsStore, TimelineStore, e2ee, setE2eeManager, type Message } from '../../session';
import { json, scriptFetch } from '../../session/testing/scriptedFetch';
import { resetEngineStores, signIn, viewingManager } from '../../e2ee/testing/viewingManager';
import { openDirectChat } from './openDirectChat';

const standIn = e2ee();
const b64 = (text: string) => Buffer.from(text).toString('base64');
const chatReply = () => json(200, { id: 'd1', type: 'CHAT_TYPE_DIRECT', last_seq: '6', peer: { id: 'p2' } });

afterEach(() => {
  setE2eeManager(standIn);
  resetEngineStores();
  vi.unstubAllGlobals();
});

it('a hidden encrypted chat brought back shows its page as the device sees it: injected plaintext refused, MLS rows received', async () => {
  const received: Message[][] = [];
  setE2eeManager({ ...viewingManager(standIn), receive: (rows) => void received.push(rows) });
  signIn();
  const row = (seq: number, type: string, text: string) => ({ chat_id: 'd1', seq: String(seq), sender_id: 'p2', content_type: type, content: b64(text) });
  const calls = scriptFetch(
    chatReply(),
    json(200, { messages: [row(4, 'CONTENT_TYPE_TEXT', 'before encryption'), row(5, 'CONTENT_TYPE_MLS', 'ciphertext'), row(6, 'CONTENT_TYPE_TEXT', 'injected')] }),
  );

  expect(await openDirectChat('p2')).toBe('d1');
  expect(calls.map((c) => `${c.method} ${new URL(c.url, 'http://x').pathname}`)).toEqual(['POST /v1/chats/direct', 'GET /v1/chats/d1/messages']);
  const items = TimelineStore.getTimeline('d1')!.items;
  expect(items.map((item) => item.text)).toEqual(['before encryption', '', '']);
  expect(new TextDecoder().decode(items[2].content)).toBe('plain'); // the refused placeholder
  expect(received.flat().map((m) => Number(m.seq))).toEqual([4, 5, 6]);
});

it('a page that fails is no failure of the opening', async () => {
  signIn();
  scriptFetch(chatReply(), new Error('offline'));
  expect(await openDirectChat('p2')).toBe('d1');
  expect(ChatsStore.getChat('d1')?.peer?.id).toBe('p2');
});
