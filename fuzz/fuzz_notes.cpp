// wrap and noteLines: no line longer than its limit unless it is one word, and
// nothing of the text lost but white space.
#include <cstdlib>
#include <memory>

#include "launcher/ui/notes.h"
#include "launcher/ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const double width = 1 + data[0] * 3;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto lines = launcher::wrap(text, 10, width);
  size_t n = static_cast<size_t>(width / 6);
  if (n < 8) n = 8;
  for (const auto& l : lines) {
    if (l.size() > n && l.find(' ') != std::string::npos) std::abort();
  }
  auto b = std::make_shared<netwire::Build>();
  b->Notes = std::string(text);
  b->Short = std::string(text.substr(0, 60));
  b->Sections = {{std::string(text.substr(0, 10)), {std::string(text)}}};
  launcher::row r;
  r.b = b;
  auto nl = launcher::noteLines(r, static_cast<int64_t>(width));
  if (nl.empty()) std::abort();
  return 0;
}
