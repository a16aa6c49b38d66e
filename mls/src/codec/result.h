// The library is built without C++ exceptions (the WebAssembly build has no cheap unwinding),
// so fallible operations return Result<T>: a value or a failure (its kind and its text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mls {

// What went wrong, for callers that treat some failures apart from the rest; the text gives the
// detail. The group sets the named kinds; everything else is `failed`.
enum class ErrorKind : uint8_t {
  failed,
  commit_psk,                      // a commit's pre-shared keys could not be resolved
  external_commit_removes_member,  // an external commit removes a member other than the joiner's old leaf
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::failed;
};

inline Error fail(std::string message, ErrorKind kind = ErrorKind::failed) { return Error{std::move(message), kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> state_;
};

// A result that carries no value.
struct Ok {};
using Status = Result<Ok>;
inline Status ok() { return Ok{}; }

// Adds context in front of a failure text: "context: detail". The kind stays: context does not
// change what went wrong.
inline Error wrap(const std::string& context, const Error& inner) {
  return Error{context + ": " + inner.message, inner.kind};
}

}  // namespace mls

// Returns the failure of an expression early; otherwise yields nothing.
#define MLS_TRY(expr)                                   \
  do {                                                  \
    auto mls_try_result_ = (expr);                      \
    if (!mls_try_result_.ok()) return mls_try_result_.error(); \
  } while (0)

// Declares `var` from a Result, returning its failure early.
#define MLS_TRY_ASSIGN(var, expr)                       \
  auto var##_result_ = (expr);                          \
  if (!var##_result_.ok()) return var##_result_.error(); \
  auto var = std::move(var##_result_).value()
