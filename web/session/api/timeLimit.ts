// The time limit of a request to the messaging server, also kept by the requests to the company
// servers and to the other accounts' servers: a request without an answer in that time is aborted
// and fails with a TimeoutError.

export const REQUEST_TIMEOUT_MS = 15_000;

const timeoutError = () => new DOMException('request timed out', 'TimeoutError');

/**
 * Runs `request` with a signal that aborts after `ms`, or as soon as `outer` aborts (then the
 * outer abort's error is what fails). Everything the request reads through the signal, its body
 * included, counts towards the limit.
 */
export async function withTimeLimit<T>(
  request: (signal: AbortSignal) => Promise<T>,
  outer?: AbortSignal | null,
  ms: number = REQUEST_TIMEOUT_MS,
): Promise<T> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(timeoutError()), ms);
  const follow = () => abort.abort(outer?.reason);
  if (outer?.aborted) follow();
  else outer?.addEventListener('abort', follow, { once: true });
  try {
    return await request(abort.signal);
  } catch (error) {
    if (abort.signal.aborted && !outer?.aborted) throw timeoutError();
    throw error;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', follow);
  }
}
