/*
 * Turns the device's Ed25519 key pair into JSON text and back, and makes new pairs. Writing
 * measures both lists first, then appends into space reserved once. Reading runs a small strict
 * parser that fills maps by key name, then checks the scheme, the presence of both keys and the
 * seed length. Reading and creating both derive the public key from the seed, so the halves of a
 * returned pair belong together.
 */
#include "device/signature_key.h"

#include <map>
#include <string>
#include <string_view>

#include "crypto/primitives.h"

namespace mls::device {
namespace {

// The text is written into one buffer of its exact size, which clears itself when freed: a
// growing string would leave freed copies of the private key's digits behind.
size_t digits_of(uint8_t value) { return value >= 100 ? 3 : value >= 10 ? 2 : 1; }

// Must agree with write_list to the character, since write_signature_key reserves by it. For {7,
// 42, 255}, 2 brackets, 2 commas and 1 + 2 + 3 digits give 10, the length of [7,42,255]. Empty
// input is split off because size() - 1 would wrap around.
size_t list_length(ByteView bytes) {
  size_t n = 2 + (bytes.empty() ? 0 : bytes.size() - 1);  // brackets and commas
  for (uint8_t b : bytes) n += digits_of(b);
  return n;
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void write_list(Bytes& out, ByteView bytes) {
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    uint8_t b = bytes[i];
    if (b >= 100) out.push_back(uint8_t('0' + b / 100));
    // Tests the whole value, not the digit, so an inner zero is kept: 205 gives 2, then 20 % 10 =
    // 0, then 5.
    if (b >= 10) out.push_back(uint8_t('0' + b / 10 % 10));
    out.push_back(uint8_t('0' + b % 10));
  }
  out.push_back(']');
}

// Just enough JSON for the one object this format has: string keys, lists of small integers,
// and one string value.
class Parser {
 public:
  explicit Parser(ByteView text) : text_(text) {}

  // A later entry with the same key replaces the earlier one. After a comma the loop demands
  // another string, so a trailing comma is an error.
  Status parse(std::map<std::string, Bytes>& lists, std::map<std::string, std::string>& strings) {
    skip();
    if (!eat('{')) return fail("expected an object");
    skip();
    if (eat('}')) return end();
    while (true) {
      skip();
      MLS_TRY_ASSIGN(key, string());
      skip();
      if (!eat(':')) return fail("expected ':'");
      skip();
      if (peek() == '"') {
        MLS_TRY_ASSIGN(value, string());
        strings[key] = value;
      } else {
        MLS_TRY_ASSIGN(value, list());
        lists[key] = value;
      }
      skip();
      if (eat(',')) continue;
      if (eat('}')) return end();
      return fail("expected ',' or '}'");
    }
  }

 private:
  // The end of the text reads as -1, which equals no byte value, so callers need no bounds check.
  int peek() const { return pos_ < text_.size() ? text_[pos_] : -1; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip() {
    while (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t') ++pos_;
  }
  Status end() {
    skip();
    if (pos_ != text_.size()) return fail("trailing text");
    return ok();
  }
  Result<std::string> string() {
    if (!eat('"')) return fail("expected a string");
    std::string out;
    while (peek() != '"') {
      if (peek() < 0 || peek() == '\\') return fail("unsupported string");
      out += char(text_[pos_++]);
    }
    ++pos_;
    return out;
  }
  Result<Bytes> list() {
    if (!eat('[')) return fail("expected a list");
    Bytes out;
    skip();
    if (eat(']')) return out;
    while (true) {
      skip();
      unsigned value = 0;
      int digits = 0;
      // Four digits cannot overflow value, yet let 1000 be read and refused. A longer run fails
      // too: 12345 on its value 1234, 00001 at the separator check.
      while (peek() >= '0' && peek() <= '9' && digits < 4) {
        value = value * 10 + unsigned(text_[pos_++] - '0');
        ++digits;
      }
      if (digits == 0 || value > 255) return fail("expected a byte value");
      out.push_back(uint8_t(value));
      skip();
      if (eat(',')) continue;
      if (eat(']')) return out;
      return fail("expected ',' or ']'");
    }
  }

  ByteView text_;
  size_t pos_ = 0;
};

}  // namespace

Bytes write_signature_key(const SignatureKeyPair& pair) {
  constexpr std::string_view kPrivate = "{\"private\":", kPublic = ",\"public\":",
                             kScheme = ",\"signature_scheme\":\"ED25519\"}";
  Bytes out;
  out.reserve(kPrivate.size() + list_length(pair.private_key) + kPublic.size() + list_length(pair.public_key) +
              kScheme.size());
  append(out, kPrivate);
  write_list(out, pair.private_key);
  append(out, kPublic);
  write_list(out, pair.public_key);
  append(out, kScheme);
  return out;
}

Result<SignatureKeyPair> read_signature_key(ByteView json_text) {
  std::map<std::string, Bytes> lists;
  std::map<std::string, std::string> strings;
  MLS_TRY(Parser(json_text).parse(lists, strings));
  // operator[] yields an empty string for an absent entry, so a missing scheme fails here as well.
  if (strings["signature_scheme"] != "ED25519") return fail("unsupported signature scheme");
  if (!lists.count("private") || !lists.count("public")) return fail("missing key");
  Bytes seed = lists["private"];
  // Resizing keeps the first 32 bytes, the seed; the public half is derived again below.
  if (seed.size() == 64) seed.resize(32);
  if (seed.size() != crypto::kEd25519SeedSize) return fail("bad private key length");
  MLS_TRY_ASSIGN(derived, crypto::ed25519_public_key(seed));
  if (derived != lists["public"]) return fail("public key does not match the private key");
  return SignatureKeyPair{std::move(seed), std::move(derived)};
}

Result<SignatureKeyPair> new_signature_key() {
  MLS_TRY_ASSIGN(seed, crypto::random_bytes(crypto::kEd25519SeedSize));
  MLS_TRY_ASSIGN(pub, crypto::ed25519_public_key(seed));
  return SignatureKeyPair{std::move(seed), std::move(pub)};
}

}  // namespace mls::device
