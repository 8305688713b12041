/*
 * Parses the command line against one table, kFlags, which also supplies the usage text, so a flag
 * added there is both accepted and listed. parseFlags splits each argument into name and value,
 * finds the table entry, and either sets a boolean through its member pointer or passes the text
 * to its setter. It prints nothing: help and errors come back as a message with an exit status.
 * Parsing stops at the first error, and options set before it stay in the result.
 */
#include "launcher/main/flags.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace launcher {

namespace {

// Stores a text flag's value; returns why it is not one ("" when it is).
using Setter = std::string (*)(Options&, std::string_view);

// An entry fills either boolean or set and leaves the other null. parseFlags tests boolean first
// and calls set without a check when it is null, so an entry with neither would crash.
struct FlagDef {
  std::string_view name;
  // What the usage text calls the value; empty for a boolean flag.
  std::string_view valueName;
  std::string_view help;
  bool Options::*boolean;  // for a boolean flag
  Setter set;              // for a text flag
};

std::string setURL(Options& o, std::string_view v) {
  o.url = std::string(v);
  return "";
}

std::string setPlay(Options& o, std::string_view v) {
  o.playNow = std::string(v);
  return "";
}

std::string setLimitRate(Options& o, std::string_view v) {
  auto rate = parseRate(v);
  if (!rate) return "not a rate such as 500K or 1.5M";
  o.limitRate = *rate;
  return "";
}

// Listed alphabetically, the order in which the usage text shows them.
constexpr std::array<FlagDef, 6> kFlags{{
    {"limit-rate", "rate",
     "cap download speed at rate bytes per second, with an optional K, M or G suffix", nullptr,
     setLimitRate},
    {"list", "", "print installed versions and exit", &Options::listOnly, nullptr},
    {"play", "string", "launch this installed version and exit", nullptr, setPlay},
    {"update", "", "open on the newest version, ready to install", &Options::wantUpd, nullptr},
    {"url", "string", "signed manifest URL", nullptr, setURL},
    {"verify", "", "check installed versions against the update list and exit",
     &Options::verifyOnly, nullptr},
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
  // The ranges must be in ascending order and must not overlap, since the search below is binary
  // and looks at one range only.
  static constexpr Range kPrintable[] = {
#include "launcher/main/printable.inc"
  };
  // Finds the first range that starts after cp; the one before it is the only range that can hold
  // cp. If there is none before it, cp lies below the whole table.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kPrintable) && cp <= std::prev(it)->last;
}

}  // namespace

// Takes digits, optionally a dot with more digits, then optionally one suffix letter. "1.5M" is
// 1.5 * 1048576 = 1572864, and "500K" is 512000. ".5", "5." and "1KB" are refused; empty text is
// 0, which means no cap.
std::optional<int64_t> parseRate(std::string_view v) {
  if (v.empty()) return 0;
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return std::nullopt;
  if (i < v.size() && v[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  const std::string_view number = v.substr(0, i);
  long double scale = 1;
  if (i < v.size()) {
    switch (v[i]) {
      case 'k':
      case 'K': scale = 1024.0L; break;
      case 'm':
      case 'M': scale = 1024.0L * 1024; break;
      case 'g':
      case 'G': scale = 1024.0L * 1024 * 1024; break;
      default: return std::nullopt;
    }
    if (++i != v.size()) return std::nullopt;
  }
  // Digits and at most one dot, read in the C locale (the launcher sets no other).
  const long double bytes = std::strtold(std::string(number).c_str(), nullptr) * scale;
  // Keeps the cast below within int64_t. A run of digits too long for the type reads as infinity
  // and is refused here as well.
  if (!(bytes < 0x1p62L)) return std::nullopt;
  // A cap above zero that rounds down to nothing would mean no cap at all.
  if (bytes > 0 && bytes < 1) return std::nullopt;
  return static_cast<int64_t>(bytes);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    // A length of 0 marks a byte that does not decode. That byte alone is escaped and decoding
    // resumes at the next one, so a broken sequence does not swallow the text after it.
    size_t len = base::DecodeUTF8(s, i, cp);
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
    if (!f.valueName.empty()) u += " " + std::string(f.valueName);
    u += "\n    \t" + std::string(f.help);
    // This default is known only at run time, so it cannot stand in the constant table.
    if (f.name == "url") u += " (default " + quote(defaultURL) + ")";
    u += "\n";
  }
  return u;
}

ParsedFlags parseFlags(const std::vector<std::string>& args, std::string_view prog,
                       std::string_view defaultURL) {
  ParsedFlags r;
  r.opts.url = std::string(defaultURL);
  // The result is a copy of r, so callers must return it at once. Status 2 sets a usage error
  // apart from help, which has status 0.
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
    // Only the first "=" splits, so "-url=a=b" gives the name "url" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagDef* f = findFlag(name);
    if (!f) {
      // Reached only when the table has no such name, so an entry called "h" or "help" would take
      // precedence.
      if (name == "help" || name == "h") {
        r.kind = ParsedFlags::Kind::help;
        r.status = 0;
        r.message = usageText(prog, defaultURL);
        return r;
      }
      return failWith("flag provided but not defined: -" + std::string(name));
    }
    if (f->boolean) {
      // A boolean flag alone means true and does not take the next argument: "-list false" sets
      // the flag, then parsing ends at "false". Turning it off needs "-list=false".
      int b = 1;
      if (hasValue) {
        b = parseBool(value);
        if (b < 0) {
          return failWith("invalid boolean value " + quote(value) + " for -" + std::string(name) +
                          ": parse error");
        }
      }
      r.opts.*(f->boolean) = b == 1;
      continue;
    }
    std::string v;
    if (hasValue) {
      v = std::string(value);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "-play -list" asks for a version
      // named "-list". s and name still refer to the flag's own argument after i moves on.
      v = args[++i];
    } else {
      return failWith("flag needs an argument: -" + std::string(name));
    }
    // Setters run in argument order, so when a flag is repeated the last value stands.
    if (std::string why = f->set(r.opts, v); !why.empty()) {
      return failWith("invalid value " + quote(v) + " for flag -" + std::string(name) + ": " + why);
    }
  }
  return r;
}

}  // namespace launcher
