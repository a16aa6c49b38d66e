#include "curve25519.h"

#include <cstring>

#include "sha512.h"

namespace mls::crypto::curve25519 {
namespace {

// ---- field arithmetic modulo p = 2^255 - 19 ------------------------------------------------
// Ten signed limbs in radix 2^25.5: limb i holds 26 bits when i is even, 25 when odd, so that
// products of two limbs fit in 64 bits.

struct Fe {
  int64_t v[10];
};

constexpr int kBits[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
constexpr int kOffset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

Fe fe_small(int64_t x) {
  Fe f{};
  f.v[0] = x;
  return f;
}

// One carry round with wrap-around, then limb 0 once more: every limb ends below about 2^26
// whatever the input (products sum to below 2^62), which keeps the next product in 64 bits.
void carry(Fe& f) {
  for (int i = 0; i < 10; ++i) {
    int64_t c = f.v[i] >> kBits[i];
    f.v[i] -= c * (int64_t(1) << kBits[i]);
    if (i < 9) {
      f.v[i + 1] += c;
    } else {
      f.v[0] += 19 * c;
    }
  }
  int64_t c = f.v[0] >> 26;
  f.v[0] -= c * (int64_t(1) << 26);
  f.v[1] += c;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = a.v[i] + b.v[i];
  carry(r);
  return r;
}

Fe sub(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = a.v[i] - b.v[i];
  carry(r);
  return r;
}

// Limb i times limb j carries weight 2^(offset i + offset j), which is twice 2^offset(i + j)
// when both are odd; weights from 2^255 up fold back in times 19.
Fe reduce_product(int64_t (&t)[19]) {
  for (int k = 18; k >= 10; --k) t[k - 10] += 19 * t[k];
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = t[i];
  carry(r);
  return r;
}

Fe mul(const Fe& a, const Fe& b) {
  int64_t b2[10];
  for (int j = 0; j < 10; ++j) b2[j] = (j & 1) ? 2 * b.v[j] : b.v[j];
  int64_t t[19] = {};
  for (int i = 0; i < 10; i += 2) {
    for (int j = 0; j < 10; ++j) t[i + j] += a.v[i] * b.v[j];
    for (int j = 0; j < 10; ++j) t[i + 1 + j] += a.v[i + 1] * b2[j];
  }
  return reduce_product(t);
}

Fe sq(const Fe& a) {
  int64_t t[19] = {};
  for (int i = 0; i < 10; ++i) {
    int64_t ai = a.v[i];
    t[2 * i] += (i & 1) ? 2 * ai * ai : ai * ai;
    int64_t ai2 = 2 * ai;
    for (int j = i + 1; j < 10; ++j) t[i + j] += (i & j & 1) ? 2 * ai2 * a.v[j] : ai2 * a.v[j];
  }
  return reduce_product(t);
}

// Carries limbs 0..8 upward (no wrap-around): they end in [0, 2^bits).
void carry_up(Fe& f) {
  for (int i = 0; i < 9; ++i) {
    int64_t c = f.v[i] >> kBits[i];
    f.v[i] -= c * (int64_t(1) << kBits[i]);
    f.v[i + 1] += c;
  }
}

// The canonical value as 32 little-endian bytes.
Key to_bytes(Fe f) {
  carry(f);
  carry_up(f);
  // Fold bits from 2^255 up back in as 19 each; twice is always enough, and a fixed count keeps
  // the timing independent of the (possibly secret) value.
  for (int round = 0; round < 2; ++round) {
    int64_t c = f.v[9] >> 25;
    f.v[9] -= c * (int64_t(1) << 25);
    f.v[0] += 19 * c;
    carry_up(f);
  }
  // Now 0 <= f < 2^255; subtract p once when f >= p, that is when f + 19 reaches 2^255.
  int64_t q = (f.v[0] + 19) >> 26;
  for (int i = 1; i < 10; ++i) q = (f.v[i] + q) >> kBits[i];
  f.v[0] += 19 * q;
  carry_up(f);
  f.v[9] &= (int64_t(1) << 25) - 1;
  Key out{};
  for (int i = 0; i < 10; ++i) {
    uint64_t limb = uint64_t(f.v[i]);
    for (int b = 0; b < kBits[i]; ++b) {
      int bit = kOffset[i] + b;
      out[bit / 8] |= uint8_t(((limb >> b) & 1) << (bit % 8));
    }
  }
  return out;
}

// Reads 255 bits (the top bit is ignored).
Fe from_bytes(const uint8_t* s) {
  Fe f{};
  for (int i = 0; i < 10; ++i) {
    int64_t limb = 0;
    for (int b = 0; b < kBits[i]; ++b) {
      int bit = kOffset[i] + b;
      limb |= int64_t((s[bit / 8] >> (bit % 8)) & 1) << b;
    }
    f.v[i] = limb;
  }
  return f;
}

// x^e for an exponent given as 32 little-endian bytes.
Fe pow(const Fe& x, const Key& e) {
  Fe r = fe_small(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = sq(r);
    if ((e[bit / 8] >> (bit % 8)) & 1) r = mul(r, x);
  }
  return r;
}

// (p - 5) / 8, little-endian.
constexpr Key kPMinus5Over8 = {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};

Fe sq_n(Fe x, int n) {
  for (int i = 0; i < n; ++i) x = sq(x);
  return x;
}

// z^(2^250 - 1) and z^11, the common part of inversion and square roots (254 squarings and
// 11 multiplications in all instead of a bit-by-bit power).
struct Chain {
  Fe z250, z11;
};

Chain chain(const Fe& z) {
  Fe z2 = sq(z);
  Fe z9 = mul(sq_n(z2, 2), z);
  Fe z11 = mul(z9, z2);
  Fe z5_0 = mul(sq(z11), z9);              // 2^5 - 1
  Fe z10_0 = mul(sq_n(z5_0, 5), z5_0);     // 2^10 - 1
  Fe z20_0 = mul(sq_n(z10_0, 10), z10_0);  // 2^20 - 1
  Fe z40_0 = mul(sq_n(z20_0, 20), z20_0);  // 2^40 - 1
  Fe z50_0 = mul(sq_n(z40_0, 10), z10_0);  // 2^50 - 1
  Fe z100_0 = mul(sq_n(z50_0, 50), z50_0);
  Fe z200_0 = mul(sq_n(z100_0, 100), z100_0);
  Fe z250_0 = mul(sq_n(z200_0, 50), z50_0);
  return Chain{z250_0, z11};
}

// z^(p - 2) = z^(2^255 - 21)
Fe invert(const Fe& z) {
  Chain c = chain(z);
  return mul(sq_n(c.z250, 5), c.z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3)
Fe pow_p58(const Fe& z) { return mul(sq_n(chain(z).z250, 2), z); }

bool is_zero(const Fe& f) {
  Key b = to_bytes(f);
  uint8_t any = 0;
  for (uint8_t x : b) any |= x;
  return any == 0;
}

bool equal(const Fe& a, const Fe& b) { return to_bytes(a) == to_bytes(b); }
bool is_odd(const Fe& f) { return to_bytes(f)[0] & 1; }

// Swaps a and b when swap is 1, without a branch.
void cswap(Fe& a, Fe& b, int64_t swap) {
  int64_t mask = -swap;
  for (int i = 0; i < 10; ++i) {
    int64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

void cmov(Fe& a, const Fe& b, int64_t move) {
  int64_t mask = -move;
  for (int i = 0; i < 10; ++i) a.v[i] ^= mask & (a.v[i] ^ b.v[i]);
}

// ---- X25519 --------------------------------------------------------------------------------

Key ladder(const Key& scalar, const Fe& u) {
  Key k = scalar;
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  const Fe a24 = fe_small(121665);
  Fe x2 = fe_small(1), z2 = fe_small(0), x3 = u, z3 = fe_small(1);
  int64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    int64_t bit = (k[t / 8] >> (t % 8)) & 1;
    swap ^= bit;
    cswap(x2, x3, swap);
    cswap(z2, z3, swap);
    swap = bit;
    Fe a = add(x2, z2), aa = sq(a), b = sub(x2, z2), bb = sq(b), e = sub(aa, bb);
    Fe c = add(x3, z3), d = sub(x3, z3), da = mul(d, a), cb = mul(c, b);
    x3 = sq(add(da, cb));
    z3 = mul(u, sq(sub(da, cb)));
    x2 = mul(aa, bb);
    z2 = mul(e, add(aa, mul(a24, e)));
  }
  cswap(x2, x3, swap);
  cswap(z2, z3, swap);
  return to_bytes(mul(x2, invert(z2)));
}

// ---- Edwards points (extended coordinates, a = -1) -----------------------------------------

struct Point {
  Fe x, y, z, t;
};

// A point prepared for additions: (Y + X, Y - X, 2Z, 2dT).
struct Cached {
  Fe ypx, ymx, z2, t2d;
};

struct Constants {
  Fe d, d2, sqrt_m1;
  Point base;
  Cached table[64][16];  // table[i][j] = j * 16^i * B
};

Point identity() { return Point{fe_small(0), fe_small(1), fe_small(1), fe_small(0)}; }

Cached to_cached(const Point& p, const Fe& d2) {
  return Cached{add(p.y, p.x), sub(p.y, p.x), add(p.z, p.z), mul(p.t, d2)};
}

Point add_cached(const Point& p, const Cached& q) {
  Fe a = mul(sub(p.y, p.x), q.ymx);
  Fe b = mul(add(p.y, p.x), q.ypx);
  Fe c = mul(p.t, q.t2d);
  Fe dd = mul(p.z, q.z2);
  Fe e = sub(b, a), f = sub(dd, c), g = add(dd, c), h = add(b, a);
  return Point{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point point_double(const Point& p) {
  Fe a = sq(p.x), b = sq(p.y), zz = sq(p.z), c = add(zz, zz);
  Fe h = add(a, b);
  Fe e = sub(h, sq(add(p.x, p.y)));
  Fe g = sub(a, b);
  Fe f = add(c, g);
  return Point{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point point_negate(const Point& p) {
  Fe zero = fe_small(0);
  return Point{sub(zero, p.x), p.y, p.z, sub(zero, p.t)};
}

Key encode(const Point& p) {
  Fe zi = invert(p.z);
  Key out = to_bytes(mul(p.y, zi));
  out[31] |= uint8_t(is_odd(mul(p.x, zi)) << 7);
  return out;
}

// True when the 32 bytes are a canonical field element (below p), ignoring the top bit.
bool canonical(const uint8_t* s) {
  Key copy;
  std::memcpy(copy.data(), s, 32);
  copy[31] &= 0x7f;
  return to_bytes(from_bytes(copy.data())) == copy;
}

bool decode(const uint8_t* s, Point& out, const Fe& d, const Fe& sqrt_m1) {
  if (!canonical(s)) return false;
  int sign = s[31] >> 7;
  Fe y = from_bytes(s);
  Fe one = fe_small(1);
  Fe yy = sq(y);
  Fe u = sub(yy, one), v = add(mul(d, yy), one);
  Fe v3 = mul(sq(v), v);
  Fe x = mul(mul(u, v3), pow_p58(mul(mul(u, v3), mul(v3, v))));
  Fe vxx = mul(v, sq(x));
  if (!equal(vxx, u)) {
    if (!equal(vxx, sub(fe_small(0), u))) return false;
    x = mul(x, sqrt_m1);
  }
  if (is_zero(x) && sign) return false;
  if (is_odd(x) != bool(sign)) x = sub(fe_small(0), x);
  out = Point{x, y, one, mul(x, y)};
  return true;
}

// Built once, on the heap (the base table is some 300 KB).
const Constants& constants() {
  static const Constants* k = [] {
    auto* c = new Constants;
    c->d = mul(sub(fe_small(0), fe_small(121665)), invert(fe_small(121666)));
    c->d2 = add(c->d, c->d);
    // sqrt(-1) = 2^((p - 1) / 4), and (p - 1) / 4 = 2 * ((p - 5) / 8) + 1
    Key quarter{};
    int carry_bit = 1;
    for (int i = 0; i < 32; ++i) {
      int v = (kPMinus5Over8[i] << 1) + carry_bit;
      quarter[i] = uint8_t(v);
      carry_bit = v >> 8;
    }
    c->sqrt_m1 = pow(fe_small(2), quarter);
    // B: y = 4/5, x even.
    Key base_bytes = to_bytes(mul(fe_small(4), invert(fe_small(5))));
    decode(base_bytes.data(), c->base, c->d, c->sqrt_m1);
    Point row = c->base;  // 16^i * B
    for (int i = 0; i < 64; ++i) {
      Cached row_cached = to_cached(row, c->d2);
      Point multiple = identity();
      for (int j = 0; j < 16; ++j) {
        c->table[i][j] = to_cached(multiple, c->d2);
        multiple = add_cached(multiple, row_cached);
      }
      for (int j = 0; j < 4; ++j) row = point_double(row);
    }
    return c;
  }();
  return *k;
}

void cached_cmov(Cached& a, const Cached& b, int64_t move) {
  cmov(a.ypx, b.ypx, move);
  cmov(a.ymx, b.ymx, move);
  cmov(a.z2, b.z2, move);
  cmov(a.t2d, b.t2d, move);
}

// Reads the 4-bit window i of a 32-byte little-endian scalar.
int nibble(const Key& s, int i) { return (s[i / 2] >> (4 * (i % 2))) & 15; }

// [s]B for a secret s: one addition per window, each reading the whole row of the table.
Point base_multiply(const Key& s) {
  const Constants& k = constants();
  Point q = identity();
  for (int i = 0; i < 64; ++i) {
    Cached entry = k.table[i][0];
    int n = nibble(s, i);
    for (int e = 1; e < 16; ++e) cached_cmov(entry, k.table[i][e], int64_t(e == n));
    q = add_cached(q, entry);
  }
  return q;
}

// [s]B + [h]P for public s and h (verification).
Point double_multiply(const Key& s, const Key& h, const Point& p) {
  const Constants& k = constants();
  Cached table[16];
  Point multiple = identity();
  Cached pc = to_cached(p, k.d2);
  for (int i = 0; i < 16; ++i) {
    table[i] = to_cached(multiple, k.d2);
    multiple = add_cached(multiple, pc);
  }
  Point q = identity();
  for (int i = 63; i >= 0; --i) {
    for (int j = 0; j < 4; ++j) q = point_double(q);
    if (int n = nibble(h, i)) q = add_cached(q, table[n]);
  }
  for (int i = 0; i < 64; ++i) {
    if (int n = nibble(s, i)) q = add_cached(q, k.table[i][n]);
  }
  return q;
}

// ---- scalars modulo the group order L ------------------------------------------------------

constexpr uint32_t kL[8] = {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000};

// Reduces a little-endian number of up to 64 bytes modulo L (shift-and-subtract; public timing
// depends only on the length).
Key reduce(const uint8_t* in, size_t len) {
  uint32_t x[17] = {};
  for (size_t i = 0; i < len; ++i) x[i / 4] |= uint32_t(in[i]) << (8 * (i % 4));
  // For shift = 259 down to 0: x -= (L << shift) when that does not go negative.
  for (int shift = 259; shift >= 0; --shift) {
    uint32_t sl[17] = {};
    int words = shift / 32, bits = shift % 32;
    for (int i = 0; i < 8; ++i) {
      uint64_t v = uint64_t(kL[i]) << bits;
      if (i + words < 17) sl[i + words] |= uint32_t(v);
      if (i + words + 1 < 17) sl[i + words + 1] |= uint32_t(v >> 32);
    }
    uint32_t diff[17];
    int64_t borrow = 0;
    for (int i = 0; i < 17; ++i) {
      int64_t d = int64_t(x[i]) - sl[i] - borrow;
      borrow = d < 0;
      diff[i] = uint32_t(d);
    }
    uint32_t keep = uint32_t(-int32_t(borrow));  // all ones when x < L << shift
    for (int i = 0; i < 17; ++i) x[i] = (x[i] & keep) | (diff[i] & ~keep);
  }
  Key out;
  for (int i = 0; i < 32; ++i) out[i] = uint8_t(x[i / 4] >> (8 * (i % 4)));
  return out;
}

// (a * b + c) mod L.
Key mul_add(const Key& a, const Key& b, const Key& c) {
  uint64_t t[64] = {};
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) t[i + j] += uint64_t(a[i]) * b[j];
  for (int i = 0; i < 32; ++i) t[i] += c[i];
  uint8_t bytes[64];
  uint64_t carry_over = 0;
  for (int i = 0; i < 64; ++i) {
    uint64_t v = t[i] + carry_over;
    bytes[i] = uint8_t(v);
    carry_over = v >> 8;
  }
  return reduce(bytes, 64);
}

bool below_order(const uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    uint8_t l = uint8_t(kL[i / 4] >> (8 * (i % 4)));
    if (s[i] != l) return s[i] < l;
  }
  return false;
}

struct Expanded {
  Key scalar;
  Key prefix;
};

Expanded expand(const Key& seed) {
  Sha512 h;
  h.update(seed);
  auto digest = h.finish();
  Expanded e;
  std::memcpy(e.scalar.data(), digest.data(), 32);
  std::memcpy(e.prefix.data(), digest.data() + 32, 32);
  e.scalar[0] &= 248;
  e.scalar[31] &= 127;
  e.scalar[31] |= 64;
  return e;
}

Key hash_reduce(ByteView a, ByteView b, ByteView c) {
  Sha512 h;
  h.update(a);
  h.update(b);
  h.update(c);
  auto digest = h.finish();
  return reduce(digest.data(), 64);
}

}  // namespace

// The base point u = 9 is B's image on the Montgomery curve: [k]B through the Edwards table,
// then u = (1 + y) / (1 - y).
Key x25519_base(const Key& scalar) {
  Key k = scalar;
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  Point p = base_multiply(k);
  return to_bytes(mul(add(p.z, p.y), invert(sub(p.z, p.y))));
}

Key x25519(const Key& scalar, const Key& u) { return ladder(scalar, from_bytes(u.data())); }

Key ed25519_public_key(const Key& seed) { return encode(base_multiply(expand(seed).scalar)); }

std::array<uint8_t, 64> ed25519_sign(const Key& seed, ByteView message) {
  Expanded e = expand(seed);
  Key public_key = encode(base_multiply(e.scalar));
  Key r = hash_reduce(e.prefix, message, {});
  Key big_r = encode(base_multiply(r));
  Key k = hash_reduce(big_r, public_key, message);
  Key s = mul_add(k, e.scalar, r);
  std::array<uint8_t, 64> sig;
  std::memcpy(sig.data(), big_r.data(), 32);
  std::memcpy(sig.data() + 32, s.data(), 32);
  return sig;
}

bool ed25519_verify(const Key& public_key, ByteView message, const std::array<uint8_t, 64>& signature) {
  const Constants& c = constants();
  if (!below_order(signature.data() + 32)) return false;
  Point a;
  if (!decode(public_key.data(), a, c.d, c.sqrt_m1)) return false;
  Key s, r;
  std::memcpy(r.data(), signature.data(), 32);
  std::memcpy(s.data(), signature.data() + 32, 32);
  Key k = hash_reduce(r, public_key, message);
  // R' = [S]B - [k]A must encode to R.
  return encode(double_multiply(s, k, point_negate(a))) == r;
}

}  // namespace mls::crypto::curve25519
