#pragma once
// A throw-away Ed25519 key for tests: made fresh per use, never stored.

#include <string>
#include <string_view>

#include "tests/support/support.h"

namespace testing_support {

class TestKey {
 public:
  TestKey();
  const std::string& pubHex() const { return pub_; }
  const std::string& pemPath() const { return pem_; }
  // The bare 64-byte signature of `msg`.
  std::string sign(std::string_view msg) const;

 private:
  TempDir dir_;
  std::string pem_, pub_;
};

}  // namespace testing_support
