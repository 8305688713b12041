#pragma once
// One small error value shared by every module: one line of text, optionally
// wrapping the error that caused it. Errors travel as values, never as exceptions.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // Returns an error whose text is `format` with its first "%w" replaced by the
  // text of `cause`; `cause` stays reachable through cause().
  static Error wrap(std::string_view format, Error cause);

  // The whole line, inner texts included.
  const std::string& text() const noexcept { return text_; }

  // The wrapped error, or nullptr when this error wraps nothing.
  const Error* cause() const noexcept { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// A result that is either nothing (success) or an error.
using Status = std::expected<void, Error>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// Returns "op path: reason" for a system error number, the reason in lower case,
// the way the launcher reports every file-system failure.
Error SysError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
