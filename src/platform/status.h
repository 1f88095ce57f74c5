// The result of everything that may fail: Status (success, or the text of what went wrong) and Result<T> (a
// value, or that text). The text is what the caller logs or sends, so it is kept exactly as the failing step
// wrote it. Any layer may use them.
//
//   platform::Result<int> parse(std::string_view s) {
//     if (s.empty()) return platform::Fail("empty");
//     return 42;
//   }
//
// Thread safety: plain values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// What a failing step returns; converts to a failed Status or Result<T>.
struct Failure {
  std::string text;
};
inline Failure Fail(std::string text) { return Failure{std::move(text)}; }

class [[nodiscard]] Status {
 public:
  Status() = default;  // Success.
  // Implicit, as are Result's, so that a function simply returns `Fail(...)` or its value.
  Status(Failure f) : error_(std::move(f.text)) {}

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  // REQUIRES: !ok().
  [[nodiscard]] const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.text)) {}

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  // REQUIRES: !ok().
  [[nodiscard]] const std::string& error() const { return std::get<1>(v_); }
  // The failure alone, for a caller that passes it on.
  [[nodiscard]] Status status() const { return ok() ? Status() : Status(Fail(error())); }

  // REQUIRES: ok().
  [[nodiscard]] T& value() & { return std::get<0>(v_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, std::string> v_;  // Index 0 the value, 1 the error text (so T may itself be a string).
};

}  // namespace platform
