#pragma once

// Errors are values carrying one line of text. A wrapping step puts its fixed prefix in front
// of the cause's text with Error::Wrap.

#include <optional>
#include <string>
#include <utility>

namespace base {

struct Error {
  std::string message;

  // "prefix" followed by the cause's message, the way every wrapping step reports.
  static Error Wrap(std::string prefix, const Error& cause) {
    return Error{std::move(prefix) + cause.message};
  }
};

// A value or an error. GCC 12 has no std::expected.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// Success or an error, for operations that hand back nothing else.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace base
