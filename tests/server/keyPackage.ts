// Just enough of an RFC 9420 KeyPackage to tell a last-resort package (extension 0x000A) from
// the others; the fake server reads nothing else of what clients give it.

const LAST_RESORT = 0x000a;

class Reader {
  at = 0;
  constructor(private readonly bytes: Uint8Array) {}

  u8(): number {
    if (this.at + 1 > this.bytes.length) throw new Error('truncated');
    return this.bytes[this.at++];
  }

  u16(): number {
    return (this.u8() << 8) | this.u8();
  }

  get done(): boolean {
    return this.at >= this.bytes.length;
  }

  skip(n: number): void {
    if (this.at + n > this.bytes.length) throw new Error('truncated');
    this.at += n;
  }

  /** An RFC 9420 variable-length vector: its bytes. */
  vector(): Uint8Array {
    const first = this.u8();
    const prefix = first >> 6;
    if (prefix === 3) throw new Error('bad length');
    let length = first & 0x3f;
    for (let i = 1; i < 1 << prefix; i++) length = length * 256 + this.u8();
    const start = this.at;
    this.skip(length);
    return this.bytes.subarray(start, start + length);
  }
}

/** The extension types of a key package; throws when the bytes are not one. */
export function keyPackageExtensions(bytes: Uint8Array): number[] {
  const r = new Reader(bytes);
  r.skip(4); // version, cipher suite
  r.vector(); // init key
  // leaf node
  r.vector(); // encryption key
  r.vector(); // signature key
  r.u16(); // credential type
  r.vector(); // identity (basic) or certificates (x509)
  for (let i = 0; i < 5; i++) r.vector(); // capabilities
  const source = r.u8();
  if (source === 1) r.skip(16); // lifetime
  else if (source === 3) r.vector(); // parent hash
  r.vector(); // leaf extensions
  r.vector(); // leaf signature
  const extensions = new Reader(r.vector());
  const types: number[] = [];
  while (!extensions.done) {
    types.push(extensions.u16());
    extensions.vector();
  }
  r.vector(); // signature
  return types;
}

export function isLastResort(bytes: Uint8Array): boolean {
  return keyPackageExtensions(bytes).includes(LAST_RESORT);
}
