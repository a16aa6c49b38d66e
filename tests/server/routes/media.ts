// Attachment upload (reserve, PUT, complete), the attachment record with fresh addresses, and the
// signed downloads. Test controls: link lifetime and upload pace, and dropping a stored file.
import { toJson } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import { apiError, json, type RouteContext } from '../http';
import type { UploadPart } from '../media';
import { AttachmentSchema } from '../wire';

const asJson = { useProtoFieldName: true } as const;
const num = (value: unknown) => (typeof value === 'number' ? value : Number(value ?? 0)) || 0;
/** The origin the client reached this server on (a company server answers over TLS). */
const originOf = ({ req }: RouteContext) =>
  `${(req.socket as { encrypted?: boolean }).encrypted ? 'https' : 'http'}://${req.headers.host ?? '127.0.0.1'}`;

export default function register({ route, state }: RouteApi): void {
  const media = state.media;

  route('POST', '/v1/media/uploads', (ctx) => {
    const b = (ctx.body ?? {}) as Record<string, unknown>;
    const reservation = media.reserve(ctx.session!.userId, originOf(ctx), {
      mime: typeof b.mime === 'string' ? b.mime : undefined,
      size: num(b.size),
      name: typeof b.name === 'string' ? b.name : '',
      width: num(b.width),
      height: num(b.height),
      durationMs: num(b.duration_ms),
      encrypted: b.encrypted === true,
    });
    if (typeof reservation === 'string') {
      return reservation === 'file too large' ? apiError(413, 'too_large', reservation) : apiError(400, 'invalid_argument', reservation);
    }
    return json(200, reservation);
  });

  // The storage addresses stand for the storage service: no bearer token, the address is the right.
  const upload = (part: UploadPart) => (ctx: RouteContext) => {
    const refused = media.put(ctx.params.id, part, ctx.bytes);
    if (refused === 'no such upload') return apiError(404, 'not_found', refused);
    return refused ? apiError(400, 'invalid_argument', refused) : json(200);
  };
  route('PUT', '/media-upload/:id', upload('file'), { readBody: media.readUpload });
  route('PUT', '/media-upload/:id/thumb', upload('thumb'), { readBody: media.readUpload });

  route('POST', '/v1/media/uploads/:id/complete', async ({ session, params }) => {
    const attachment = await media.complete(params.id, session!.userId);
    return attachment ? json(200, toJson(AttachmentSchema, attachment, asJson)) : apiError(404, 'not_found', 'no such upload');
  });

  route('GET', '/v1/media/:id', ({ session, params }) => {
    const attachment = state.chats.maySeeAttachment(session!.userId, params.id) ? media.attachment(params.id) : undefined;
    return attachment ? json(200, toJson(AttachmentSchema, attachment, asJson)) : apiError(404, 'not_found');
  });

  const download = (part: UploadPart) => ({ params, url }: RouteContext) => {
    const found = media.download(params.id, part, Number(url.searchParams.get('exp')), url.searchParams.get('sig') ?? '');
    if (found === 'expired' || found === 'forbidden') return apiError(403, found);
    if (!found) return apiError(404, 'not_found');
    const type = part === 'thumb' ? 'image/jpeg' : (media.attachment(params.id)?.mime ?? 'application/octet-stream');
    return { status: 200, raw: found, headers: { 'Content-Type': type, 'Cache-Control': 'private, max-age=3600' } };
  };
  route('GET', '/media-download/:id', download('file'));
  route('GET', '/media-download/:id/thumb', download('thumb'));

  /** {link_lifetime_ms?, upload_bytes_per_sec?} -> changes how storage behaves from now on */
  route('POST', '/test/media/settings', ({ body }) => {
    const b = (body ?? {}) as Record<string, unknown>;
    if (b.link_lifetime_ms !== undefined) media.settings.linkLifetimeMs = num(b.link_lifetime_ms);
    if (b.upload_bytes_per_sec !== undefined) media.settings.uploadBytesPerSec = num(b.upload_bytes_per_sec);
    return json(200, { link_lifetime_ms: media.settings.linkLifetimeMs, upload_bytes_per_sec: media.settings.uploadBytesPerSec });
  });

  /** {attachment_id} -> the server no longer keeps that file */
  route('POST', '/test/media/drop', ({ body }) => {
    const id = (body as { attachment_id?: unknown } | undefined)?.attachment_id;
    return typeof id === 'string' && media.drop(id) ? json(204) : apiError(404, 'not_found');
  });
}
