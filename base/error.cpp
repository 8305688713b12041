/*
 * Makes errors that carry a code: from a system error number, or from a cause whose code the new
 * error takes over.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace base {

Error Error::wrap(std::string_view format, Error cause) {
  std::string text(format);
  // Without a "%w" the cause's text is left out, and only cause() leads to it.
  if (auto at = text.find("%w"); at != std::string::npos) text.replace(at, 2, cause.text());
  // The cause's text and code are read before the next line moves it away.
  Error e(std::move(text), cause.code());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

namespace {

Error::Code codeOf(int errnum) {
  switch (errnum) {
    case ENOENT: return Error::Code::notFound;
    case ENOSPC:
    case EDQUOT: return Error::Code::noSpace;
    case EROFS: return Error::Code::readOnly;
    case EACCES:
    case EPERM: return Error::Code::denied;
    case EEXIST: return Error::Code::exists;
    default: return Error::Code::other;
  }
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  // The cast matters: tolower is undefined for most negative values.
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += reason;
  return Error(std::move(text), codeOf(errnum));
}

}  // namespace base
