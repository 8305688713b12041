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
  // The few kinds of failure that callers tell apart (as LevelDB's status does);
  // every other failure is `other`, and only its text says what it was.
  enum class Code {
    other,
    notFound,  // the file or folder is not there
    noSpace,   // the disk (or the player's quota on it) is full
    readOnly,  // the file system is mounted read-only
    denied,    // the permissions refuse it
    exists,    // the name is taken: something is already there
    stopped,   // the caller asked the work to stop
  };

  explicit Error(std::string text, Code code = Code::other) : text_(std::move(text)), code_(code) {}

  // Returns an error whose text is `format` with its first "%w" replaced by the
  // text of `cause`; `cause` stays reachable through cause(), and its code is
  // this error's.
  static Error wrap(std::string_view format, Error cause);

  // The whole line, inner texts included.
  const std::string& text() const noexcept { return text_; }

  // The kind of failure; a wrapping error has the kind of what it wraps.
  Code code() const noexcept { return code_; }
  bool is(Code c) const noexcept { return code_ == c; }

  // The wrapped error, or nullptr when this error wraps nothing.
  const Error* cause() const noexcept { return cause_.get(); }

 private:
  std::string text_;
  Code code_ = Code::other;
  std::shared_ptr<const Error> cause_;
};

// A result that is either nothing (success) or an error.
using Status = std::expected<void, Error>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// The failure of work that its caller asked to stop: "stopped", Code::stopped.
inline std::unexpected<Error> Stopped() {
  return std::unexpected<Error>(Error("stopped", Error::Code::stopped));
}

// Returns "op path: reason" for a system error number, the reason in lower case,
// the way the launcher reports every file-system failure, with the code that
// the number stands for (ENOENT notFound, ENOSPC and EDQUOT noSpace, EROFS
// readOnly, EACCES and EPERM denied, EEXIST exists).
Error SysError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
