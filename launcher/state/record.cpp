/*
 * Turns small JSON objects into typed fields and back, with the caller's variables as the only
 * storage: a Field holds a pointer, so reading stores straight through it and writing takes the
 * value from the same place. A member that is absent or refused leaves the caller's default
 * untouched.
 */
#include "launcher/state/record.h"

#include <cstdint>

#include "base/text.h"
#include "netwire/update/json.h"

namespace launcher {

namespace {

// Whether the member name `key` names the field written `name`.
bool keyNames(std::string_view key, std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = base::LowerASCII(c);
  return netwire::KeyMatches(key, lower);
}

// Takes `v` into `f` when it has the field's type; returns whether it did.
bool take(Field& f, const netwire::JsonNode& v) {
  using Kind = netwire::JsonNode::Kind;
  if (auto* text = std::get_if<std::string*>(&f.value)) {
    if (v.kind != Kind::string) return false;
    **text = v.text;
  } else if (auto* count = std::get_if<int64_t*>(&f.value)) {
    // A larger count would turn negative in the cast, so it is refused like a wrong type and the
    // old value stays.
    if (v.kind != Kind::unsignedInteger || v.unsignedInteger > static_cast<uint64_t>(INT64_MAX))
      return false;
    **count = static_cast<int64_t>(v.unsignedInteger);
  } else {
    if (v.kind != Kind::array) return false;
    auto& list = *std::get<std::vector<std::string>*>(f.value);
    // A repeated member replaces the earlier list instead of adding to it; items that are not
    // texts drop out, so ["a", 1, "b"] reads as a and b.
    list.clear();
    for (const auto& item : v.items) {
      if (item.kind == Kind::string) list.push_back(item.text);
    }
  }
  return true;
}

bool empty(const Field& f) {
  if (auto* text = std::get_if<std::string*>(&f.value)) return (*text)->empty();
  if (auto* count = std::get_if<int64_t*>(&f.value)) return **count == 0;
  return std::get<std::vector<std::string>*>(f.value)->empty();
}

}  // namespace

bool readRecord(std::string_view json, std::span<Field> fields) {
  auto doc = netwire::ParseJson(json);
  if (!doc || doc->kind != netwire::JsonNode::Kind::object) return false;
  for (const auto& [key, v] : doc->members) {
    for (auto& f : fields) {
      if (!keyNames(key, f.name)) continue;
      // A refused value does not reset found, so an earlier good member outlasts a later one of
      // the wrong type.
      if (take(f, v)) f.found = true;
      break;
    }
  }
  return true;
}

std::string writeRecord(std::span<const Field> fields, Layout layout) {
  const bool lines = layout == Layout::lines;
  std::string out = "{";
  bool first = true;
  for (const auto& f : fields) {
    if (f.omitEmpty && empty(f)) continue;
    out += first ? (lines ? "\n  " : "") : (lines ? ",\n  " : ", ");
    first = false;
    netwire::AppendJsonString(out, f.name);
    out += ": ";
    if (auto* text = std::get_if<std::string*>(&f.value)) {
      netwire::AppendJsonString(out, **text);
    } else if (auto* count = std::get_if<int64_t*>(&f.value)) {
      out += std::to_string(**count);
    } else {
      const auto& list = *std::get<std::vector<std::string>*>(f.value);
      out += "[";
      for (size_t i = 0; i < list.size(); ++i) {
        out += i ? (lines ? ",\n    " : ", ") : (lines ? "\n    " : "");
        netwire::AppendJsonString(out, list[i]);
      }
      // An empty list is written as [] in both layouts, as the line break belongs only after
      // items.
      out += lines && !list.empty() ? "\n  ]" : "]";
    }
  }
  out += lines ? "\n}" : "}";
  return out;
}

}  // namespace launcher
