#pragma once
// Private keys are never published: the key that signs a release, or any PEM
// private key a file holds, would reach every player and every mirror.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {
class Fd;
}

namespace publish {

// Finds the first line of a PEM private key ("-----BEGIN PRIVATE KEY-----" and
// its ENCRYPTED, RSA, EC, DSA and OPENSSH forms, and an OpenPGP "-----BEGIN PGP
// PRIVATE KEY BLOCK-----") in bytes fed piece by piece, wherever it lies, across
// the seams of the pieces too. The line must end there (a line break follows
// it), as in a key's text: a program that only names the line (a C string, a
// line in its source) is not taken for a key.
class PrivateKeyScan {
 public:
  void feed(std::string_view piece);
  // The first line of the key found ("-----BEGIN EC PRIVATE KEY-----"), or "".
  const std::string& found() const { return found_; }

 private:
  std::string carry_;  // the last bytes fed, where a line cut by a seam begins
  std::string found_;
};

// Returns the first line of a PEM private key that the open file `fd` (named
// `path` in errors) holds, read from its start; "" when it holds none.
base::Result<std::string> PrivateKeyIn(const platform::Fd& fd, std::string_view path);

}  // namespace publish
