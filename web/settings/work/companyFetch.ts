// Requests to the company servers and the directory service, which are not the messaging server:
// no REST client, no bearer token of the active account. A request that never got an answer is
// "unreachable", and so is one that finds no answer within the messaging server's time limit; a
// refusal is mapped by `workErrorFrom`.
import { withTimeLimit } from '../../session';
import { WorkError, workErrorFrom, type WorkErrorCode } from './workErrors';

export interface CompanyAnswer {
  status: number;
  /** The parsed JSON body, or undefined when it is empty or not JSON. */
  body: unknown;
}

/** A body that breaks off (or outlasts the time limit) fails like no answer at all. */
async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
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
  let answer: { response: Response; body: unknown };
  try {
    answer = await withTimeLimit(async (signal) => {
      const response = await fetch(url, { ...init, signal });
      return { response, body: await readJson(response) };
    }, init.signal);
  } catch (error) {
    if (init.signal?.aborted) throw error;
    throw new WorkError('unreachable', String(error));
  }
  const { response, body } = answer;
  if (!response.ok) {
    const particular = options.statuses?.[response.status];
    if (particular) throw new WorkError(particular, `HTTP ${response.status}`);
    throw workErrorFrom(response.status, textField(body, 'error'), { lookup: options.lookup });
  }
  return { status: response.status, body };
}
