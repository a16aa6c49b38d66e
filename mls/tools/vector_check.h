// What the vector runners share: a case's list of problems and typed access to its JSON fields.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls::vectors {

using json = nlohmann::json;

// Collects what went wrong in one case; a case passes when nothing was recorded.
struct Check {
  std::vector<std::string> problems;

  void fail(const std::string& what) { problems.push_back(what); }
  void expect(bool condition, const std::string& what) {
    if (!condition) fail(what);
  }
  template <class T>
  bool ok(const Result<T>& result, const std::string& what) {
    if (!result) fail(what + ": " + result.message());
    return bool(result);
  }
  void equal(ByteView got, ByteView want, const std::string& what) {
    if (!std::equal(got.begin(), got.end(), want.begin(), want.end()))
      fail(what + ": got " + to_hex(got) + ", want " + to_hex(want));
  }
};

inline const json& field(Check& c, const json& j, const char* name) {
  static const json null_value;
  if (!j.is_object() || !j.contains(name)) {
    c.fail(std::string("missing field ") + name);
    return null_value;
  }
  return j[name];
}

inline Bytes hex(Check& c, const json& j, const char* name) {
  const json& v = field(c, j, name);
  Bytes out;
  if (!v.is_string() || !from_hex(v.get<std::string>(), out)) c.fail(std::string("bad hex in ") + name);
  return out;
}

inline uint64_t number(Check& c, const json& j, const char* name) {
  const json& v = field(c, j, name);
  if (!v.is_number_unsigned()) {
    c.fail(std::string("bad number in ") + name);
    return 0;
  }
  return v.get<uint64_t>();
}

inline std::string text(Check& c, const json& j, const char* name) {
  const json& v = field(c, j, name);
  if (!v.is_string()) {
    c.fail(std::string("bad string in ") + name);
    return {};
  }
  return v.get<std::string>();
}

// Runners of the tree and group kinds (vectors_tree.cpp, vectors_group.cpp).
void tree_operations_case(Check& c, const json& v);
void tree_validation_case(Check& c, const json& v);
void treekem_case(Check& c, const json& v);
void welcome_case(Check& c, const json& v);
void passive_client_case(Check& c, const json& v);

}  // namespace mls::vectors
