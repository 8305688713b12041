#pragma once
// The launcher's six command-line flags and their parser, with the standard flag
// syntax: one or two dashes, text values after "=" or as the next argument,
// boolean values only after "=", parsing stops at the first non-flag or after "--".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Options {
  std::string url;
  bool wantUpd = false;
  std::string playNow;
  bool listOnly = false;
  bool verifyOnly = false;
  // Bytes a second that downloads may take at the most; 0: no cap.
  int64_t limitRate = 0;
};

struct ParsedFlags {
  enum class Kind { run, help, error };
  Kind kind = Kind::run;
  Options opts;
  // For help and error: what goes to standard error (the error line, if any,
  // followed by the usage text).
  std::string message;
  // The exit status for help (0) and error (2).
  int status = 0;
};

// Parses `args` (the arguments after the program name). `prog` is the program's
// path as invoked, for the usage text; `defaultURL` is the default of -url.
ParsedFlags parseFlags(const std::vector<std::string>& args, std::string_view prog,
                       std::string_view defaultURL);

// Returns the usage text, ending with a line feed.
std::string usageText(std::string_view prog, std::string_view defaultURL);

// Returns the bytes a second that a -limit-rate value names: digits with an
// optional fraction and an optional K, M or G suffix in either case (powers of
// 1024); empty and 0 mean no cap (0). nullopt for anything else.
std::optional<int64_t> parseRate(std::string_view v);

// Returns `s` in double quotes with the escapes of Go-style quoting: printable
// characters as they are, \" \\ \a \b \f \n \r \t \v, \xNN for bytes that are not
// UTF-8, \uNNNN or \UNNNNNNNN for other unprintable characters.
std::string quote(std::string_view s);

}  // namespace launcher
