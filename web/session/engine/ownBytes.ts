// Byte arrays in buffers of their own. A decoded wire message's bytes are views into the whole
// frame it came in: kept, such a view keeps the frame alive, and stored (IndexedDB, a message to
// another tab) it stores the whole frame.

/** `value` with every byte array in a buffer of its own; the same object when nothing needed a copy. */
export function ownBytes<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (value instanceof Uint8Array) {
    return (value.byteOffset === 0 && value.byteLength === value.buffer.byteLength ? value : value.slice()) as T;
  }
  if (Array.isArray(value)) {
    let copy: unknown[] | null = null;
    value.forEach((element: unknown, i) => {
      const own = ownBytes(element);
      if (own !== element) (copy ??= [...value])[i] = own;
    });
    return (copy ?? value) as T;
  }
  const proto = Object.getPrototypeOf(value) as unknown;
  // Files, blobs and other host objects stay as they are.
  if (proto !== Object.prototype && proto !== null) return value;
  let copy: Record<string, unknown> | null = null;
  for (const [key, field] of Object.entries(value)) {
    const own = ownBytes(field);
    if (own !== field) (copy ??= { ...(value as Record<string, unknown>) })[key] = own;
  }
  return (copy ?? value) as T;
}
