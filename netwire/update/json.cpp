/*
 * Turns JSON text into a tree of nodes and writes strings out in JSON form. ParseJson runs
 * nlohmann's event parser over the text with a Recorder as its handler: each value becomes a node
 * placed in the innermost open array or object, and a handler that returns false ends the parse.
 * KeyMatches compares a member name with a field name after folding its case. AppendJsonString
 * does the escaping for writers and needs nothing from the parser.
 */
#include "netwire/update/json.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf8.h"

namespace netwire {

namespace {

// Records nlohmann's parse events as JsonNodes.
class Recorder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return put(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::boolean;
    n.boolean = v;
    return put(std::move(n));
  }
  // nlohmann sends negative whole numbers here and the others to number_unsigned, so the kind
  // tells which field holds the value: -5 lands in integer, 5 in unsignedInteger.
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::integer;
    n.integer = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::unsignedInteger;
    n.unsignedInteger = v;
    return put(std::move(n));
  }
  // Only the kind is kept and the value is dropped. Whole numbers too large for 64 bits arrive
  // here as well.
  bool number_float(number_float_t, const string_t&) override {
    JsonNode n;
    n.kind = JsonNode::Kind::floating;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::string;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::object;
    return open(std::move(n));
  }
  // The name waits in key_ until the value that follows it is placed.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::array;
    return open(std::move(n));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // The open arrays and objects, outermost first. The pointers stay good although they point into
  // vectors: only the innermost open node gains children, so no vector that holds an open node can
  // grow and move it.
  std::vector<JsonNode*> stack_;
  std::string key_;

  // Places `n` where the document is at; returns the node's new address.
  JsonNode* place(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == JsonNode::Kind::array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    // The name is used up here, before a nested object's own keys can overwrite it.
    parent->members.push_back(JsonMember{std::move(key_), std::move(n)});
    key_.clear();
    return &parent->members.back().value;
  }
  bool put(JsonNode n) {
    place(std::move(n));
    return true;
  }
  bool open(JsonNode n) {
    // The tree is built, walked and torn down recursively: a document nested
    // deeper than anything we read needs is refused before it can exhaust the stack.
    if (stack_.size() >= kMaxJsonDepth) {
      error = "JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
      return false;
    }
    stack_.push_back(place(std::move(n)));
    return true;
  }
};

// Returns the case-folded form of a member name: ASCII letters in lower case, and
// the two non-ASCII letters that fold to ASCII ones (KELVIN SIGN, LONG S).
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c != base::LowerASCII(c)) {
      out += base::LowerASCII(c);
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // Two of the three bytes are skipped here and the third by the loop.
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

base::Result<JsonNode> ParseJson(std::string_view text) {
  Recorder r;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &r,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) return base::Fail(r.error.empty() ? "invalid JSON" : r.error);
  return std::move(r.root);
}

bool KeyMatches(std::string_view key, std::string_view field) {
  if (key == field) return true;
  // Folding never makes a name longer, so a shorter one cannot match. A longer one still can: the
  // three bytes of KELVIN SIGN fold to one k.
  if (key.size() < field.size()) return false;
  return foldKey(key) == field;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += base::HexDigit(c >> 4);
            out += base::HexDigit(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte character: copied when it is valid UTF-8.
    char32_t cp;
    const size_t len = base::DecodeUTF8(s, i, cp);
    const bool valid = len != 0;
    if (!valid) {
      out += "\\ufffd";
      // Only one byte is skipped, so two bad bytes in a row give the replacement escape twice.
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

}  // namespace netwire
