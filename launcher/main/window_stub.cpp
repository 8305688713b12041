/*
 * Opens no window: runWindow ignores its arguments and always returns an error.
 */
#include "launcher/main/window.h"

namespace launcher {

netwire::Status runWindow(const std::string&, bool, const std::vector<std::string>&) {
  return netwire::fail("this build has no window yet; use -list or -play");
}

}  // namespace launcher
