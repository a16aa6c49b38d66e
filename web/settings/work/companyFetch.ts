// Requests to the company servers and the directory service, which are not the messaging server:
// no REST client, no bearer token of the active account. A request that never got an answer is
// "unreachable"; a refusal is mapped by `workErrorFrom`.
import { WorkError, workErrorFrom, type WorkErrorCode } from './workErrors';

export interface CompanyAnswer {
  status: number;
  /** The parsed JSON body, or undefined when it is empty or not JSON. */
  body: unknown;
}

async function readJson(response: Response): Promise<unknown> {
  try {
    const text = await response.text();
    return text === '' ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

export function textField(record: unknown, key: string): string {
  if (!record || typeof record !== 'object') return '';
  const value = (record as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : '';
}

export interface CompanyFetchOptions {
  /** The company lookup reads 404 as "no such company". */
  lookup?: boolean;
  /** Statuses that mean something particular to this call, ahead of the general mapping. */
  statuses?: Partial<Record<number, WorkErrorCode>>;
}

/** Fetches `url`; resolves with the answer when it is OK, rejects with a `WorkError` otherwise. */
export async function companyFetch(url: string, init: RequestInit, options: CompanyFetchOptions = {}): Promise<CompanyAnswer> {
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    if (init.signal?.aborted) throw error;
    throw new WorkError('unreachable', String(error));
  }
  const body = await readJson(response);
  if (!response.ok) {
    const particular = options.statuses?.[response.status];
    if (particular) throw new WorkError(particular, `HTTP ${response.status}`);
    throw workErrorFrom(response.status, textField(body, 'error'), { lookup: options.lookup });
  }
  return { status: response.status, body };
}
