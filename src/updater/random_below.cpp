/*
 * Produces numbers below a bound by hashing the empty message with OpenSSL's SipHash under a key
 * held per thread. On a thread's first call random_below fills that key from RAND_priv_bytes; it
 * then hashes, steps the key and reduces the hash modulo n. The key is thread_local, so callers
 * need no lock. Failures end in fatal, which does not return, so there is no error value to
 * handle.
 */
#include "updater/random_below.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <source_location>

#include "platform/platform.h"

namespace updater {
namespace {

// A broken random source or crypto library leaves nothing sensible to do.
[[noreturn]] void fatal(const char* message, std::source_location where = std::source_location::current())
{
    // The default argument is evaluated at the call, so `where` names the failing check and not
    // this helper.
    velmor::platform::fail_fast(message, where);
}

struct ThreadKeys {
    bool drawn = false;
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

thread_local ThreadKeys thread_keys;

// Goes from the last byte down, so bytes[0] ends up lowest: 01 02 followed by zeros gives 0x0201,
// or 513.
std::uint64_t load_le64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void store_le64(std::uint64_t value, unsigned char* bytes)
{
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

std::uint64_t siphash13_of_empty(std::uint64_t k0, std::uint64_t k1)
{
    unsigned char key[16];
    store_le64(k0, key);
    store_le64(k1, key + 8);

    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_SIPHASH, nullptr),
                                                          &EVP_MAC_free);
    if (!mac) {
        fatal("SipHash is not available from OpenSSL");
    }
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    size_t output_size = 8;
    unsigned int compression_rounds = 1;
    unsigned int finalization_rounds = 3;
    // The entries point at the three locals above, which must live until EVP_MAC_init has read
    // them. Without them OpenSSL would run SipHash-2-4 with a 16-byte output.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &output_size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
        OSSL_PARAM_construct_end(),
    };
    unsigned char digest[8];
    size_t digest_length = 0;
    // No EVP_MAC_update call comes between init and final: that is what makes the message empty.
    if (!context || EVP_MAC_init(context.get(), key, sizeof key, params) != 1
        || EVP_MAC_final(context.get(), digest, &digest_length, sizeof digest) != 1 || digest_length != 8) {
        fatal("SipHash-1-3 failed");
    }
    return load_le64(digest);
}

std::uint64_t random_below(std::uint64_t n)
{
    if (n == 0) {
        fatal("random_below needs a bound above 0");
    }
    if (!thread_keys.drawn) {
        unsigned char seed[16];
        if (RAND_priv_bytes(seed, sizeof seed) != 1) {
            fatal("the system random source failed");
        }
        thread_keys = {true, load_le64(seed), load_le64(seed + 8)};
    }
    const std::uint64_t hash = siphash13_of_empty(thread_keys.k0, thread_keys.k1);
    // Without this step the thread would hash the same key again and repeat its number. A wrap
    // does not carry into k1.
    thread_keys.k0 += 1;  // unsigned: wraps
    return hash % n;
}

}  // namespace updater
