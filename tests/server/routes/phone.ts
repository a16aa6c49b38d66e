// History from the phone: a linked device lists the parts the phone uploaded for it, deletes the
// handled ones and sends the phone requests; the `historyReady` push tells it that parts are
// ready. Test controls under /test/phone/ play the phone.
import type { RouteApi } from '../app';
import { apiError, json, type RouteContext } from '../http';
import { stageOf, type AnswerMode, type FakePhone, type PlainMessage } from '../phone';
import type { HistoryPartInit } from '../phonePart';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const originOf = ({ req }: RouteContext) => `http://${req.headers.host ?? '127.0.0.1'}`;
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const whole = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) ? value : undefined);

/** A part as a test writes it: chats of plain messages (seq, sender_id, text) and the part's fields. */
function partFrom(b: Body, phone: FakePhone): HistoryPartInit {
  const chats = Array.isArray(b.chats) ? b.chats.map(asBody) : [];
  return {
    index: whole(b.index),
    last: b.last === true,
    total: whole(b.total) ?? 0,
    done: whole(b.done) ?? 0,
    stage: stageOf(b.stage),
    plain: b.plain === true,
    requestId: text(b.request_id),
    chats: chats.map((c) => ({
      chatId: text(c.chat_id),
      messages: (Array.isArray(c.messages) ? (c.messages as PlainMessage[]) : []).map((m) => phone.messageOf(text(c.chat_id), m)),
      reachedStart: c.reached_start === true,
      ...(whole(c.encrypted_from) !== undefined ? { encryptedFrom: BigInt(c.encrypted_from as number) } : {}),
    })),
    media: Array.isArray(b.media)
      ? b.media.map(asBody).map((m) => ({ attachmentId: text(m.attachment_id), newAttachmentId: text(m.new_attachment_id) }))
      : [],
  };
}

export default function register({ route, state, realtime }: RouteApi): void {
  const phone = state.phone;
  phone.notify = (deviceId) => {
    for (const connection of realtime.connections) {
      if (connection.session.deviceId === deviceId) {
        realtime.send(connection, `h${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`, {
          case: 'historyReady',
          value: { deviceId },
        });
      }
    }
  };

  route('GET', '/v1/devices/me/history', ({ session }) => json(200, { parts: phone.listed(session!.deviceId) }));

  route('DELETE', '/v1/devices/me/history', ({ session, url }) => {
    const indexes = (url.searchParams.get('indexes') ?? '')
      .split(',')
      .filter((part) => /^\d+$/.test(part))
      .map(Number);
    phone.deleteParts(session!.deviceId, indexes);
    return json(204);
  });

  route('POST', '/v1/devices/me/history/requests', async (ctx) => {
    const b = asBody(ctx.body);
    const kind = text(b.kind);
    if ((kind !== 'chat' && kind !== 'media') || !text(b.chat_id)) return apiError(400, 'invalid_argument', 'kind and chat_id are needed');
    if (!state.chats.isMember(text(b.chat_id), ctx.session!.userId)) return apiError(404, 'not_found', 'no such chat');
    if (!phone.links.has(ctx.session!.deviceId)) return apiError(404, 'not_found', 'this device has no phone link');
    const request = await phone.request(ctx.session!.deviceId, originOf(ctx), b);
    return json(200, { id: request.id });
  });

  // Test controls.

  /**
   * {device_id, stage?: "unspecified" | "bootstrap" | "background" | "on_demand", index?, last?,
   * total?, done?, plain?, request_id?, chats?: [{chat_id, messages: [{seq, sender_id, text,
   * chat_id?}], reached_start?, encrypted_from?}], media?: [{attachment_id, new_attachment_id}],
   * listed_total?, seal_for?: "other", notify?} -> the part sealed, uploaded and listed: {index,
   * attachment_id, key, total}
   */
  route('POST', '/test/phone/parts', async (ctx) => {
    const b = asBody(ctx.body);
    const deviceId = text(b.device_id);
    if (!phone.links.has(deviceId)) return apiError(404, 'not_found', 'device not linked');
    const listed = await phone.sendPart(deviceId, originOf(ctx), partFrom(b, phone), {
      sealFor: b.seal_for === 'other' ? 'other' : undefined,
      listedTotal: whole(b.listed_total),
      notify: b.notify !== false,
    });
    return json(200, listed);
  });

  /** {user_id, chat_id, messages: [{seq, sender_id, text}]} -> the phone shows these messages */
  route('POST', '/test/phone/messages', ({ body }) => {
    const b = asBody(body);
    phone.learn(text(b.user_id), text(b.chat_id), Array.isArray(b.messages) ? (b.messages as PlainMessage[]) : []);
    return json(204);
  });

  /** {attachment_id, content_base64, key_base64?} -> the phone has this file (encrypted with the key when given) */
  route('POST', '/test/phone/files', ({ body }) => {
    const b = asBody(body);
    const key = text(b.key_base64);
    phone.keepFile(text(b.attachment_id), Buffer.from(text(b.content_base64), 'base64'), key ? Buffer.from(key, 'base64') : undefined);
    return json(204);
  });

  /** {mode: "answer" | "early" | "silent"} -> how the phone treats requests from now on */
  route('POST', '/test/phone/mode', ({ body }) => {
    const mode = text(asBody(body).mode);
    if (mode !== 'answer' && mode !== 'early' && mode !== 'silent') return apiError(400, 'invalid_argument', 'unknown mode');
    phone.answerMode = mode as AnswerMode;
    return json(204);
  });

  /** {device_id, index} -> a deleted part is listed again */
  route('POST', '/test/phone/relist', ({ body }) => {
    const b = asBody(body);
    return phone.relist(text(b.device_id), whole(b.index) ?? -1) ? json(204) : apiError(404, 'not_found', 'no such part');
  });

  /** {device_id, index} -> the same part listed once more under a new number: {index, ...} */
  route('POST', '/test/phone/replay', ({ body }) => {
    const b = asBody(body);
    const copy = phone.replay(text(b.device_id), whole(b.index) ?? -1);
    return copy ? json(200, copy) : apiError(404, 'not_found', 'no such part');
  });

  /** {request_id} -> the phone answers that request now (whatever its mode) */
  route('POST', '/test/phone/answer', async (ctx) => {
    const request = phone.requests.find((r) => r.id === text(asBody(ctx.body).request_id));
    if (!request) return apiError(404, 'not_found', 'no such request');
    return json(200, await phone.answer(request, originOf(ctx)));
  });

  /** {device_id} -> the device is told that parts are ready */
  route('POST', '/test/phone/ready', ({ body }) => {
    phone.notify(text(asBody(body).device_id));
    return json(204);
  });

  /** What the phone holds for a device: its link, the parts (with their deletion) and the requests. */
  route('GET', '/test/phone/:deviceId', ({ params }) => {
    const link = phone.links.get(params.deviceId);
    return json(200, {
      linked: link !== undefined,
      user_id: link?.userId ?? '',
      parts: phone.partsOf(params.deviceId),
      requests: phone.requests.filter((r) => r.deviceId === params.deviceId),
    });
  });
}
