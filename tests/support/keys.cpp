/*
 * Generates a key pair in a temporary directory at construction and signs with its PEM file,
 * turning a failure of either step into an exception.
 */
#include "tests/support/keys.h"

#include <stdexcept>

#include "tools/publish/keys.h"

namespace testing_support {

TestKey::TestKey() : pem_(dir_ / "key.pem") {
  auto pub = publish::keygen(pem_);
  if (!pub) throw std::runtime_error(pub.error().text());
  pub_ = *pub;
}

std::string TestKey::sign(std::string_view msg) const {
  auto sig = publish::signWith(pem_, msg);
  if (!sig) throw std::runtime_error(sig.error().text());
  return *sig;
}

}  // namespace testing_support
