/*
 * Chains each commit into two running hashes: the confirmed hash starts from the previous interim
 * hash, and the new interim hash starts from that confirmed hash and adds the commit's tag.
 */
#include "core/transcript_hash.h"

#include "crypto/cipher_suite.h"

namespace mls {

Bytes confirmed_transcript_hash(ByteView interim_before, const AuthenticatedContent& commit) {
  Writer w;
  w.raw(interim_before);
  w.u16(commit.wire_format);
  encode(w, commit.content);
  w.opaque(commit.auth.signature);
  return hash(w.bytes());
}

Bytes interim_transcript_hash(ByteView confirmed, ByteView tag) {
  Writer w;
  w.raw(confirmed);
  w.opaque(tag);
  return hash(w.bytes());
}

TranscriptHashes update_transcript(ByteView interim_before, const AuthenticatedContent& commit) {
  Bytes confirmed = confirmed_transcript_hash(interim_before, commit);
  Bytes interim = interim_transcript_hash(confirmed, commit.auth.confirmation_tag);
  return TranscriptHashes{std::move(confirmed), std::move(interim)};
}

Bytes confirmation_tag(ByteView key, ByteView confirmed) { return mac(key, confirmed); }

bool verify_confirmation_tag(ByteView key, ByteView confirmed, ByteView tag) {
  // Compares in constant time, so that timing does not tell how many leading bytes of a tag were
  // right.
  return constant_time_equal(mac(key, confirmed), tag);
}

}  // namespace mls
