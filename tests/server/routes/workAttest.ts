// The personal service's attestation for adding a work account: the signed-in user's phone number,
// vouched for one company and one nonce (see ../work/attestation.ts).
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { issueAttestation } from '../work/attestation';

const COMPANY_ID = /^[a-z0-9-]{2,40}$/;

export default function register({ route, state }: RouteApi): void {
  route('POST', '/v1/work/attest', ({ session, body }) => {
    const { company_id: companyId, nonce } = (body ?? {}) as { company_id?: unknown; nonce?: unknown };
    if (typeof companyId !== 'string' || !COMPANY_ID.test(companyId) || typeof nonce !== 'string' || nonce === '') {
      return apiError(400, 'invalid_argument', 'company_id and nonce are required');
    }
    const user = state.users.get(session!.userId);
    if (!user?.phone) return apiError(403, 'not_allowed', 'the account has no phone number');
    return json(200, { token: issueAttestation({ companyId, nonce, phone: user.phone, displayName: user.name }) });
  });
}
