// Benchmark of the messaging engine (prints figures, checks nothing):
//   cd web && npm run bench:engine
import { create } from '@bufbuild/protobuf';
import { it } from 'vitest';
import { addUser, control, eventually, login, openPage } from './harness';

function measure(label: string, runs: number, fn: () => void): void {
  fn(); // warm-up
  const start = performance.now();
  for (let i = 0; i < runs; i++) fn();
  const each = (performance.now() - start) / runs;
  console.log(`${label}: ${each.toFixed(3)} ms per run (${runs} runs)`);
}

it('engine benchmark', async () => {
  const s = await import('../index');
  const row = (seq: number, init: Partial<{ type: number; target: number; sender: string; text: string }> = {}) =>
    create(s.MessageSchema, {
      chatId: 'c',
      seq: BigInt(seq),
      id: `m${seq}`,
      senderId: init.sender ?? `u${seq % 7}`,
      clientMsgId: `cm${seq}`,
      content: new TextEncoder().encode(init.text ?? `message ${seq}`),
      contentType: init.type ?? s.ContentType.TEXT,
      targetSeq: BigInt(init.target ?? 0),
      createdAtMs: BigInt(seq),
    });

  const big = s.mergeRows(s.emptyTimeline(), Array.from({ length: 10_000 }, (_, i) => row(i + 1)), false, 'me');
  const fresh = Array.from({ length: 50 }, (_, i) => row(10_001 + i));
  measure('mergeRows: 50 new rows into 10,000 items', 200, () => s.mergeRows(big, fresh, false, 'me'));
  const refreshed = Array.from({ length: 50 }, (_, i) => row(5_000 + i, { text: 'edited' }));
  measure('mergeRows: 50 changed rows in 10,000 items', 200, () => s.mergeRows(big, refreshed, true, 'me'));

  const types = [s.ContentType.REACTION, s.ContentType.EDIT, s.ContentType.POLL_VOTE, s.ContentType.DELETE];
  const entries = Array.from({ length: 1_000 }, (_, i) =>
    row(20_000 + i, { type: types[i % types.length], target: 1 + ((i * 37) % 10_000), text: i % 4 === 2 ? '{"options":[1]}' : '👍' }),
  );
  measure('applySideEntries: 1,000 entries on 10,000 items', 50, () => s.applySideEntries(big.items, [], entries));

  const frame = s.encodeEnvelope('p1', {
    case: 'syncResult',
    value: { chats: [{ chat: { id: 'c', lastSeq: 50n }, messages: Array.from({ length: 50 }, (_, i) => row(i + 1)) }] },
  });
  const small = s.encodeEnvelope('p2', { case: 'messageNew', value: { message: row(1) } });
  for (const [label, bytes] of [['messageNew push', small], ['sync reply with 50 messages', frame]] as const) {
    const runs = 20_000;
    const start = performance.now();
    for (let i = 0; i < runs; i++) s.decodeEnvelope(bytes);
    const perSecond = runs / ((performance.now() - start) / 1000);
    console.log(`decodeEnvelope (${label}, ${bytes.length} bytes): ${Math.round(perSecond).toLocaleString('en')} per second`);
  }

  // The chats appear after the chat list was loaded, so the sync brings every message (a chat in
  // the chat list would start from its 40-message window).
  const alice = await addUser('Alice');
  const bob = await addUser('Bob');
  const page = await openPage(await login(alice));
  void page.SyncEngine.start();
  await eventually(() => page.ConnectionStore.getState().status === 'online', 10_000);
  await new Promise((resolve) => setTimeout(resolve, 200));
  const { chat_ids: chatIds } = await control<{ chat_ids: string[] }>('bulk', { members: [alice, bob], chats: 100, messages_per_chat: 200 });
  const start = performance.now();
  await control('push', { user_id: alice, envelope: { requestId: 'bench', syncRequired: {} } });
  await eventually(
    () => chatIds.every((id) => page.TimelineStore.getTimeline(id)?.items.length === 200),
    120_000,
  );
  console.log(`full sync, 100 chats x 200 messages: ${(performance.now() - start).toFixed(0)} ms (${chatIds.length * 200} messages)`);
  page.SyncEngine.stop(false);
});
