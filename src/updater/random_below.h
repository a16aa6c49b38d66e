#pragma once

#include <cstdint>

namespace updater {

// A number from 0 to n - 1 (n must be above 0): SipHash-1-3 of the empty
// message under this thread's key pair (k0, k1), modulo n. Each thread draws
// its key pair from the operating system's random source on first use and
// adds 1 to k0 after every draw.
std::uint64_t random_below(std::uint64_t n);

// SipHash-1-3 (64-bit output) of the empty message under (k0, k1); the key
// bytes are k0 then k1, each little-endian. Exposed for its known-answer test.
std::uint64_t siphash13_of_empty(std::uint64_t k0, std::uint64_t k1);

}  // namespace updater
