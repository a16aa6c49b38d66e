// Credentials (RFC 9420 section 5.3). The device uses basic credentials, whose identity is
// opaque bytes; X.509 chains are decoded and re-encoded so that any member's messages parse.
#pragma once

#include <vector>

#include "codec/codec.h"

namespace mls {

enum CredentialType : uint16_t { kCredentialBasic = 1, kCredentialX509 = 2 };

struct Credential {
  uint16_t credential_type = kCredentialBasic;
  Bytes identity;                   // basic
  std::vector<Bytes> certificates;  // x509, leaf first

  static Credential basic(Bytes identity) { return Credential{kCredentialBasic, std::move(identity), {}}; }

  void encode(Writer& w) const {
    w.u16(credential_type);
    if (credential_type == kCredentialBasic) {
      mls::encode(w, identity);
    } else {
      mls::encode(w, certificates);
    }
  }
  void decode(Reader& r) {
    credential_type = r.u16();
    if (credential_type == kCredentialBasic) {
      mls::decode(r, identity);
    } else if (credential_type == kCredentialX509) {
      mls::decode(r, certificates);
    } else {
      r.set_error("unsupported credential type");
    }
  }
};

}  // namespace mls
