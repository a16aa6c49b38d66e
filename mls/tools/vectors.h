// Runs the public MLS interoperability test vectors (one JSON file of one kind) against this
// library. Shared by the native command-line runner and its WebAssembly twin.
#pragma once

#include <string>
#include <string_view>

namespace mls::vectors {

struct Summary {
  int passed = 0;
  int failed = 0;
  std::string log;  // one line per failed case
};

// kind is a vector file's base name ("tree-math", "messages", ...). An unknown kind or a file
// that does not parse counts as a failure.
Summary run(std::string_view kind, std::string_view json_text);

}  // namespace mls::vectors
