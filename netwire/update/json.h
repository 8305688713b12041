#pragma once
// A JSON document kept exactly as written: members stay in document order and keys
// given twice stay twice, so readers can apply "the last value wins" and
// case-insensitive key matching themselves. The parsing is nlohmann/json's; this
// only records its events. Also the string writer shared by our JSON writers.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace netwire {

struct JsonMember;

struct JsonNode {
  enum class Kind : uint8_t {
    null,
    boolean,
    integer,
    unsignedInteger,
    floating,
    string,
    array,
    object
  };
  Kind kind = Kind::null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  std::string text;  // a string's value
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  // an object's members in document order
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// The deepest nesting of arrays and objects that ParseJson accepts.
inline constexpr size_t kMaxJsonDepth = 256;

// Parses one JSON document; nothing but white space may follow it. The error is
// the parser's own message, or says that the document is nested too deeply.
base::Result<JsonNode> ParseJson(std::string_view text);

// Returns true iff the member name `key` names the field `field` (lower-case ASCII)
// when letter case is ignored.
bool KeyMatches(std::string_view key, std::string_view field);

// Appends `s` as a JSON string: <, > and & as \u003c, \u003e, \u0026, U+2028 and
// U+2029 escaped, and bytes that are not UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace netwire
