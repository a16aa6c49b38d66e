#pragma once
#include <atomic>
#include <cstdint>
#include <limits>

namespace velmor {

// The main window has been revealed once, or must not be revealed automatically (--hidden).
// Set at start, afterwards only swapped to true; never cleared.
inline std::atomic<bool> MAIN_SHOWN{false};

// The last unread count that set_unread acted on; all ones at start so that the first call acts.
inline std::atomic<std::uint32_t> LAST_UNREAD{std::numeric_limits<std::uint32_t>::max()};

}  // namespace velmor
