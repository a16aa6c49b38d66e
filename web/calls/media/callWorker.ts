// The media library's frame-encryption worker, with its incoming messages filtered so that it can
// never be told a trailer that lets frames pass in the clear, nor to stop encrypting anyone.
import workerUrl from 'livekit-client/e2ee-worker?worker&url';

interface WorkerMessage {
  kind?: unknown;
  data?: Record<string, unknown>;
}

/** The message the worker receives instead of `message`, or null to drop it. */
export function filterWorkerMessage(message: unknown): unknown {
  const m = message as WorkerMessage | null;
  if (m?.kind === 'setSifTrailer') return null;
  if (m?.kind === 'enable' && m.data && m.data.enabled === false) return { ...m, data: { ...m.data, enabled: true } };
  return message;
}

/**
 * A page of the shell's own scheme cannot start a worker from a script address of that scheme;
 * there the script is fetched and started from a blob address, which the page's policy admits.
 */
async function workerScriptUrl(): Promise<string> {
  const url = new URL(workerUrl, location.href);
  if (url.protocol === 'http:' || url.protocol === 'https:') return url.href;
  const response = await fetch(url.href);
  if (!response.ok) throw new Error(`call worker: HTTP ${response.status}`);
  return URL.createObjectURL(new Blob([await response.arrayBuffer()], { type: 'text/javascript' }));
}

export async function createCallWorker(options: { name?: string } = {}): Promise<Worker> {
  const script = await workerScriptUrl();
  const worker = new Worker(script, { name: options.name ?? 'velmor-call-e2ee' });
  // The worker has fetched its script long before this.
  if (script.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(script), 30_000);
  const post = worker.postMessage.bind(worker) as (message: unknown, transfer?: Transferable[]) => void;
  worker.postMessage = ((message: unknown, transfer?: Transferable[] | StructuredSerializeOptions) => {
    const filtered = filterWorkerMessage(message);
    if (filtered === null) return;
    post(filtered, Array.isArray(transfer) ? transfer : (transfer?.transfer ?? []));
  }) as Worker['postMessage'];
  return worker;
}
