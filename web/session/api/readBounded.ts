// A stream read whole, but never past a limit: a body or a decompression that runs long is refused
// as its bytes arrive, instead of after it was held in memory.

/** Reads `reader` to its end; past `limit` bytes it is cancelled and `tooLong()` is thrown. */
export async function readBounded(reader: ReadableStreamDefaultReader<Uint8Array>, limit: number, tooLong: () => Error): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      void reader.cancel().catch(() => undefined);
      throw tooLong();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return bytes;
}
