// Login: QR sessions that a test approves in the phone's place, one-time codes by phone number,
// and logout. The test controls under /test/ play the phone.
import { randomBytes, randomInt, randomUUID } from 'node:crypto';
import type { RouteApi } from '../app';
import { apiError, json } from '../http';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

type QrStatus = 'pending' | 'scanned' | 'approved' | 'declined' | 'expired';

interface QrLogin {
  id: string;
  secret: string;
  deviceName: string;
  status: QrStatus;
  expiresAt: number;
  /** The approval's answer; `tokens: "none"` or "access-only" makes a broken one on purpose. */
  approval?: Body;
}

interface PendingCode {
  code: string;
  channel: string;
}

/** Numbers as the client sends them: "+" and 8 to 15 digits. */
const PHONE = /^\+\d{8,15}$/;

export default function register({ route, state }: RouteApi): void {
  const qrLogins = new Map<string, QrLogin>();
  const codes = new Map<string, PendingCode>();
  /** Adjustable by tests: code lifetimes, code length and channel of the first code request. */
  const settings = { qrTtlSec: 60, codeLength: 6, firstChannel: 'whatsapp', fixedCode: '' };

  const currentStatus = (login: QrLogin): QrStatus => {
    if ((login.status === 'pending' || login.status === 'scanned') && Date.now() >= login.expiresAt) {
      login.status = 'expired';
    }
    return login.status;
  };

  route(
    'POST',
    '/v1/auth/qr',
    ({ body }) => {
      const id = randomUUID();
      const login: QrLogin = {
        id,
        secret: randomBytes(16).toString('base64url'),
        deviceName: text(asBody(body).device_name) ?? '',
        status: 'pending',
        expiresAt: Date.now() + settings.qrTtlSec * 1000,
      };
      qrLogins.set(id, login);
      return json(200, { id, secret: login.secret, qr: `velmor://login?id=${id}`, expires_in: settings.qrTtlSec });
    },
    { auth: false },
  );

  route(
    'POST',
    '/v1/auth/qr/status',
    ({ body }) => {
      const b = asBody(body);
      const login = qrLogins.get(text(b.id) ?? '');
      if (!login || login.secret !== text(b.secret)) return apiError(404, 'not_found', 'no such QR session');
      const status = currentStatus(login);
      if (status !== 'approved') return json(200, { status });
      return json(200, { status, ...login.approval });
    },
    { auth: false },
  );

  route(
    'POST',
    '/v1/auth/otp/request',
    ({ body }) => {
      const b = asBody(body);
      const phone = text(b.phone) ?? '';
      if (!PHONE.test(phone)) return apiError(400, 'invalid_argument', 'phone number not valid');
      const channel = text(b.channel) ?? settings.firstChannel;
      const code =
        settings.fixedCode || Array.from({ length: settings.codeLength }, () => randomInt(10)).join('');
      codes.set(phone, { code, channel });
      // Printed so that a person trying the client against this server can log in.
      console.log(`fake server: code for ${phone} is ${code} (${channel})`);
      return json(200, { channel, code_length: code.length });
    },
    { auth: false },
  );

  route(
    'POST',
    '/v1/auth/otp/verify',
    ({ body }) => {
      const b = asBody(body);
      const phone = text(b.phone) ?? '';
      const pending = codes.get(phone);
      if (!pending || pending.code !== text(b.code)) return apiError(401, 'invalid_code', 'wrong code');
      codes.delete(phone);
      const user = state.userByPhone(phone) ?? state.addUser({ phone });
      return json(200, state.issueSession(user.id));
    },
    { auth: false },
  );

  route('POST', '/v1/auth/logout', ({ session }) => {
    state.revokeSession(session!.id);
    return json(204);
  });

  // Test controls.

  /** {qr_ttl_sec?, code_length?, first_channel?, fixed_code?} */
  route('POST', '/test/auth/settings', ({ body }) => {
    const b = asBody(body);
    if (typeof b.qr_ttl_sec === 'number') settings.qrTtlSec = b.qr_ttl_sec;
    if (typeof b.code_length === 'number') settings.codeLength = b.code_length;
    if (typeof b.first_channel === 'string') settings.firstChannel = b.first_channel;
    if (typeof b.fixed_code === 'string') settings.fixedCode = b.fixed_code;
    return json(204);
  });

  /** The QR sessions in the order they were made, with their current status. */
  route('GET', '/test/qr', () =>
    json(200, {
      sessions: [...qrLogins.values()].map((login) => ({
        id: login.id,
        status: currentStatus(login),
        device_name: login.deviceName,
      })),
    }),
  );

  const qrControl = (status: QrStatus) =>
    route('POST', `/test/qr/:id/${status}`, ({ params, body }) => {
      const login = qrLogins.get(params.id);
      if (!login) return apiError(404, 'not_found', 'no such QR session');
      login.status = status;
      if (status === 'approved') {
        const b = asBody(body);
        const userId = text(b.user_id) ?? state.addUser().id;
        if (!state.users.has(userId)) return apiError(404, 'not_found', 'no such user');
        const answer: Body = { ...state.issueSession(userId) };
        // The phone that scanned the code keeps the device's link key, to send it the history.
        if (typeof b.qr_value === 'string') state.phone.link(userId, String(answer.device_id), b.qr_value);
        if (b.tokens === 'none') {
          delete answer.access_token;
          delete answer.refresh_token;
        } else if (b.tokens === 'access-only') {
          delete answer.refresh_token;
        }
        login.approval = answer;
      }
      return json(204);
    });
  for (const status of ['scanned', 'approved', 'declined', 'expired'] as const) qrControl(status);

  /** The code last sent to a phone number (query `phone`). */
  route('GET', '/test/otp', ({ url }) => {
    const pending = codes.get(url.searchParams.get('phone') ?? '');
    return pending ? json(200, pending) : apiError(404, 'not_found', 'no code for that number');
  });
}
