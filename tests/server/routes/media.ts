// Attachment upload (reserve, PUT, complete) and download.
import { toJson } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { AttachmentSchema } from '../wire';

const asJson = { useProtoFieldName: true } as const;
const num = (value: unknown) => (typeof value === 'number' ? value : Number(value ?? 0)) || 0;

export default function register({ route, state }: RouteApi): void {
  route('POST', '/v1/media/uploads', ({ session, body, req }) => {
    const b = (body ?? {}) as Record<string, unknown>;
    const origin = `http://${req.headers.host ?? '127.0.0.1'}`;
    const reservation = state.media.reserve(session!.userId, origin, {
      mime: typeof b.mime === 'string' ? b.mime : undefined,
      size: num(b.size),
      name: typeof b.name === 'string' ? b.name : '',
      width: num(b.width),
      height: num(b.height),
      durationMs: num(b.duration_ms),
      encrypted: b.encrypted === true,
    });
    return json(200, reservation);
  });

  // The upload and download addresses stand for the storage service: no bearer token.
  route('PUT', '/media-upload/:id', ({ params, bytes }) =>
    state.media.put(params.id, bytes) ? json(200) : apiError(404, 'not_found'),
  );

  route('POST', '/v1/media/uploads/:id/complete', ({ session, params }) => {
    const attachment = state.media.complete(params.id, session!.userId);
    return attachment ? json(200, toJson(AttachmentSchema, attachment, asJson)) : apiError(404, 'not_found', 'no such upload');
  });

  route('GET', '/v1/media/:id', ({ params }) => {
    const attachment = state.media.attachment(params.id);
    return attachment ? json(200, toJson(AttachmentSchema, attachment, asJson)) : apiError(404, 'not_found');
  });

  route('GET', '/media-download/:id', ({ params }) => {
    const bytes = state.media.bytes(params.id);
    return bytes ? { status: 200, raw: bytes } : apiError(404, 'not_found');
  });
}
