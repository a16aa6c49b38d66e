// mls_vectors KIND FILE: runs one vector file and exits 0 only when every case passed.
// The WebAssembly build reads the file from standard input (its host passes it there).
#include <cstdio>
#include <string>

#include "vectors.h"

static bool read_all(FILE* f, std::string& out) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !ferror(f);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mls_vectors KIND FILE\n");
    return 2;
  }
  std::string text;
#ifdef __EMSCRIPTEN__
  bool read = read_all(stdin, text);
#else
  FILE* f = std::fopen(argv[2], "rb");
  bool read = f && read_all(f, text);
  if (f) std::fclose(f);
#endif
  if (!read) {
    std::fprintf(stderr, "mls_vectors: cannot read %s\n", argv[2]);
    return 2;
  }
  auto summary = mls::vectors::run(argv[1], text);
  std::fputs(summary.log.c_str(), stdout);
  std::printf("%s: %d passed, %d failed\n", argv[1], summary.passed, summary.failed);
  return summary.failed == 0 && summary.passed > 0 ? 0 : 1;
}
