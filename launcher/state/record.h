#pragma once
// The one reader and writer of the launcher's small JSON records: the state
// file, a kept part's record and the kept manifest's head line. A record is one
// JSON object of named texts, counts and lists of texts. Reading follows the
// launcher's rules for every record: member names match without regard to
// letter case, the last of a repeated member wins, a member of the wrong type is
// skipped, and members it does not know are ignored.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace launcher {

struct Field {
  std::string_view name;  // as written
  // Where its value lives: a text, a count (0 to INT64_MAX) or a list of texts.
  std::variant<std::string*, int64_t*, std::vector<std::string>*> value;
  // Written only when not empty.
  bool omitEmpty = false;
  // Set by readRecord when the record held it with the right type.
  bool found = false;
};

// Reads the JSON object `json` into `fields`. Returns false, setting nothing,
// when `json` is not a JSON object.
bool readRecord(std::string_view json, std::span<Field> fields);

// How writeRecord lays a record out.
enum class Layout {
  lines,   // one member a line, two blanks in, the closing brace on its own line
  oneLine  // {"a": "x", "b": "y"}
};

// Returns `fields` as a JSON object, members in the order given, texts escaped as
// every JSON text the launcher writes; no final line end.
std::string writeRecord(std::span<const Field> fields, Layout layout);

}  // namespace launcher
