// Thread safety: values; copies may be used on any thread.
//
// Errors as values. An Error carries its full text and, optionally, the error
// it wraps, so a caller can ask Is(err, ErrInvalidProfile()) however deep the
// wrapping. Result<T> and Status use std::expected's member names so moving to
// C++23 is a one-line change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mirakon {

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text);

  // A new error whose text is `text` and which wraps `inner`. Callers usually
  // build `text` from inner.text(), as "%w: %s" does.
  static Error Wrap(const Error& inner, std::string text);

  const std::string& text() const { return node_->text; }
  // The wrapped error, or nullptr.
  const Error* wrapped() const { return node_->wrapped ? &*node_->wrapped : nullptr; }

  // True when `this` is `target` or wraps it, at any depth.
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> wrapped;
  };
  std::shared_ptr<const Node> node_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}    // NOLINT: implicit by design

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !has_value().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT: implicit by design

  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // REQUIRES: !has_value().
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Status OkStatus() { return Status(); }

// The system's reason for errno `err`, starting in lower case like the rest
// of our error texts ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace mirakon
