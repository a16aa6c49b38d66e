// The key schedule (RFC 9420 section 8): from the previous epoch's init secret, the commit
// secret and the PSK secret to every secret of the new epoch, plus the welcome secret and the
// exporter.
#pragma once

#include "codec/bytes.h"
#include "core/group_info.h"
#include "codec/result.h"

namespace mls {

struct EpochSecrets {
  Bytes joiner_secret;
  Bytes welcome_secret;
  Bytes epoch_secret;
  Bytes sender_data_secret;
  Bytes encryption_secret;
  Bytes exporter_secret;
  Bytes external_secret;
  Bytes confirmation_key;
  Bytes membership_key;
  Bytes resumption_psk;
  Bytes epoch_authenticator;
  Bytes init_secret;  // the next epoch's
};

// An empty commit or PSK secret stands for the all-zero secret.
Result<EpochSecrets> advance_epoch(ByteView init_secret, ByteView commit_secret, ByteView psk_secret,
                                   const GroupContext& context);
// For a member that joins from a welcome: starts from the joiner secret.
Result<EpochSecrets> epoch_from_joiner(ByteView joiner_secret, ByteView psk_secret, const GroupContext& context);

// MLS-Exporter(label, context, length).
Result<Bytes> mls_exporter(ByteView exporter_secret, ByteView label, ByteView context, size_t length);
// The HPKE public key that external joiners encrypt to.
Result<Bytes> external_public_key(ByteView external_secret);

struct WelcomeKey {
  Bytes key;
  Bytes nonce;
};
Result<WelcomeKey> welcome_key(ByteView welcome_secret);

}  // namespace mls
