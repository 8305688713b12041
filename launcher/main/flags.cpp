#include "launcher/main/flags.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "netwire/utf8.h"

namespace launcher {

namespace {

struct FlagDef {
  std::string_view name;
  bool isBool;
  std::string_view help;
};

// Listed alphabetically, the order in which the usage text shows them.
constexpr std::array<FlagDef, 4> kFlags{{
    {"list", true, "print installed versions and exit"},
    {"play", false, "launch this installed version and exit"},
    {"update", true, "open on the newest version, ready to install"},
    {"url", false, "signed manifest URL"},
}};

const FlagDef* findFlag(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Returns the boolean that `v` spells, or -1 when it spells none.
int parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return 1;
  }
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return 0;
  }
  return -1;
}

// Returns true iff `cp` is shown as it is when a value is quoted: a letter, mark,
// number, punctuation or symbol, or the ASCII space.
bool printable(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kPrintable[] = {
#include "launcher/main/printable.inc"
  };
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kPrintable) && cp <= std::prev(it)->last;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = netwire::decodeUTF8(s, i, cp);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(cp)) {
          out.append(s.substr(i, len));
        } else if (cp < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string usageText(std::string_view prog, std::string_view defaultURL) {
  std::string u = "Usage of " + std::string(prog) + ":\n";
  for (const auto& f : kFlags) {
    u += "  -" + std::string(f.name);
    if (!f.isBool) u += " string";
    u += "\n    \t" + std::string(f.help);
    if (f.name == "url") u += " (default " + quote(defaultURL) + ")";
    u += "\n";
  }
  return u;
}

ParsedFlags parseFlags(const std::vector<std::string>& args, std::string_view prog,
                       std::string_view defaultURL) {
  ParsedFlags r;
  r.opts.url = std::string(defaultURL);
  auto failWith = [&](std::string line) {
    r.kind = ParsedFlags::Kind::error;
    r.status = 2;
    r.message = line + "\n" + usageText(prog, defaultURL);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first non-flag ends parsing
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends parsing and is consumed
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
    bool hasValue = false;
    std::string_view value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagDef* f = findFlag(name);
    if (!f) {
      if (name == "help" || name == "h") {
        r.kind = ParsedFlags::Kind::help;
        r.status = 0;
        r.message = usageText(prog, defaultURL);
        return r;
      }
      return failWith("flag provided but not defined: -" + std::string(name));
    }
    if (f->isBool) {
      int b = 1;
      if (hasValue) {
        b = parseBool(value);
        if (b < 0) {
          return failWith("invalid boolean value " + quote(value) + " for -" + std::string(name) +
                          ": parse error");
        }
      }
      (name == "list" ? r.opts.listOnly : r.opts.wantUpd) = b == 1;
      continue;
    }
    std::string v;
    if (hasValue) {
      v = std::string(value);
    } else if (i + 1 < args.size()) {
      v = args[++i];
    } else {
      return failWith("flag needs an argument: -" + std::string(name));
    }
    (name == "play" ? r.opts.playNow : r.opts.url) = std::move(v);
  }
  return r;
}

}  // namespace launcher
