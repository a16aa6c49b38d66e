// Transcript hashes and the confirmation tag (RFC 9420 section 8.2).
#pragma once

#include "codec/bytes.h"
#include "core/framing.h"

namespace mls {

struct TranscriptHashes {
  Bytes confirmed;
  Bytes interim;
};

// The confirmed hash covers the commit (wire format, content, signature); the interim hash then
// adds its confirmation tag.
Bytes confirmed_transcript_hash(ByteView interim_before, const AuthenticatedContent& commit);
Bytes interim_transcript_hash(ByteView confirmed, ByteView confirmation_tag);
TranscriptHashes update_transcript(ByteView interim_before, const AuthenticatedContent& commit);

Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash);
bool verify_confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash, ByteView tag);

}  // namespace mls
