// The heap that operator new hands out in a test program, counted (natively and in WebAssembly
// alike): tests bound what an operation takes at its peak, and watch freed blocks for text that
// must not be left behind in them.
#pragma once

#include <cstddef>
#include <string_view>

namespace mls::test::heap {

// Bytes allocated and not yet freed.
size_t live();
// The highest `live` since the last reset_peak().
size_t peak();
void reset_peak();

// Until stop_watching(), every block freed is searched for `needle` (at most 63 bytes) before it
// goes back; stop_watching() answers whether one held it.
void watch_freed(std::string_view needle);
bool stop_watching();

}  // namespace mls::test::heap
