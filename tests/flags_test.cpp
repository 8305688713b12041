#include "launcher/main/flags.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

constexpr std::string_view kURL = "https://updates.example/manifest.json";

const std::string kUsage =
    "Usage of ./prog:\n"
    "  -limit-rate rate\n"
    "    \tcap download speed at rate bytes per second, with an optional K, M or G suffix\n"
    "  -list\n"
    "    \tprint installed versions and exit\n"
    "  -play string\n"
    "    \tlaunch this installed version and exit\n"
    "  -update\n"
    "    \topen on the newest version, ready to install\n"
    "  -url string\n"
    "    \tsigned manifest URL (default \"https://updates.example/manifest.json\")\n"
    "  -verify\n"
    "    \tcheck installed versions against the update list and exit\n";

struct RunCase {
  std::vector<std::string> args;
  std::string url;
  bool wantUpd, listOnly;
  std::string play;
};

TEST(Flags, ParsesValidArgumentLists) {
  const std::string d(kURL);
  const std::vector<RunCase> cases = {
      {{}, d, false, false, ""},
      {{"-list"}, d, false, true, ""},
      {{"--list"}, d, false, true, ""},
      {{"-list=false"}, d, false, false, ""},
      {{"-list", "false"}, d, false, true, ""},  // "false" is the first non-flag
      {{"-list=T", "-update=1"}, d, true, true, ""},
      {{"-update=True", "-update=f"}, d, false, false, ""},
      {{"-play", "1.4.2"}, d, false, false, "1.4.2"},
      {{"-play=1.4.2", "-list"}, d, false, true, "1.4.2"},
      {{"--play", "-list"}, d, false, false, "-list"},  // a text flag takes the next argument
      {{"-play=", "-url=x"}, "x", false, false, ""},
      {{"-url", "a", "-url=b"}, "b", false, false, ""},  // the last value wins
      {{"x", "-list"}, d, false, false, ""},
      {{"-", "-list"}, d, false, false, ""},
      {{"--", "-list"}, d, false, false, ""},
      {{"-update", "--", "-nope"}, d, true, false, ""},
  };
  for (const auto& c : cases) {
    auto r = parseFlags(c.args, "./prog", kURL);
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_EQ(r.kind, ParsedFlags::Kind::run) << r.message;
    EXPECT_EQ(r.opts.url, c.url);
    EXPECT_EQ(r.opts.wantUpd, c.wantUpd);
    EXPECT_EQ(r.opts.listOnly, c.listOnly);
    EXPECT_EQ(r.opts.playNow, c.play);
  }
}

TEST(Flags, ReportsErrorsWithUsage) {
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--LIST"}, "flag provided but not defined: -LIST"},
      {{"-nope=1", "-list"}, "flag provided but not defined: -nope"},
      {{"---list"}, "bad flag syntax: ---list"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-play"}, "flag needs an argument: -play"},
      {{"--url"}, "flag needs an argument: -url"},
      {{"-list=yes"}, "invalid boolean value \"yes\" for -list: parse error"},
      {{"--update="}, "invalid boolean value \"\" for -update: parse error"},
      {{"-list=a\"b\n"}, "invalid boolean value \"a\\\"b\\n\" for -list: parse error"},
      {{"-list=\xff"}, "invalid boolean value \"\\xff\" for -list: parse error"},
      {{"-limit-rate"}, "flag needs an argument: -limit-rate"},
  };
  for (std::string bad : {"5MB", "1.5.0M", "-1"}) {
    cases.push_back(
        {{"-limit-rate", bad},
         "invalid value \"" + bad + "\" for flag -limit-rate: not a rate such as 500K or 1.5M"});
  }
  for (const auto& [args, line] : cases) {
    auto r = parseFlags(args, "./prog", kURL);
    EXPECT_EQ(r.kind, ParsedFlags::Kind::error);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.message, line + "\n" + kUsage);
  }
}

TEST(Flags, LimitRateReadsDigitsAFractionAndASuffix) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"", 0},
      {"0", 0},
      {"0K", 0},
      {"500", 500},
      {"500K", 512000},
      {"500k", 512000},
      {"1.5M", 1572864},
      {"1.5m", 1572864},
      {"2g", 2147483648},
      {"2G", 2147483648},
      {"0.5K", 512},
      {"5MB", std::nullopt},
      {".5K", std::nullopt},
      {"5.", std::nullopt},
      {"1e3", std::nullopt},
      {" 5K", std::nullopt},
      {"5 K", std::nullopt},
      {"9999999999999G", std::nullopt},
      {"0.5", std::nullopt},
      {"0.0001K", std::nullopt},
      {"0.0", 0},
      {"1.0", 1},
      {"0.001K", 1},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseRate(in), want) << in;
  EXPECT_EQ(parseFlags({"-limit-rate", "1.5M", "-list"}, "./prog", kURL).opts.limitRate, 1572864);
  EXPECT_EQ(parseFlags({"--limit-rate="}, "./prog", kURL).opts.limitRate, 0);
}

TEST(Flags, VerifyIsABooleanModeFlag) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"-verify"}, true},
      {{"--verify"}, true},
      {{"-verify=false"}, false},
      {{"-verify=T", "-list"}, true},
      {{"x", "-verify"}, false},
  };
  for (const auto& [args, want] : cases) {
    auto r = parseFlags(args, "./prog", kURL);
    ASSERT_EQ(r.kind, ParsedFlags::Kind::run) << testing::PrintToString(args);
    EXPECT_EQ(r.opts.verifyOnly, want) << testing::PrintToString(args);
  }
  auto bad = parseFlags({"-verify=yes"}, "./prog", kURL);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.message, "invalid boolean value \"yes\" for -verify: parse error\n" + kUsage);
}

TEST(Flags, HelpPrintsUsageOnly) {
  for (auto arg : {"-h", "-help", "--help", "--h=3"}) {
    auto r = parseFlags({arg, "-nope"}, "./prog", kURL);
    EXPECT_EQ(r.kind, ParsedFlags::Kind::help) << arg;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.message, kUsage);
  }
  // An error before the help request wins.
  EXPECT_EQ(parseFlags({"-nope", "-h"}, "./prog", kURL).kind, ParsedFlags::Kind::error);
}

TEST(Flags, QuoteEscapesLikeTheUsualFormatting) {
  EXPECT_EQ(quote("plain ü"), "\"plain ü\"");
  EXPECT_EQ(quote("\t\\\x01\x7f"), "\"\\t\\\\\\x01\\x7f\"");
  EXPECT_EQ(quote("\xc2\x85"), "\"\\u0085\"");
  // Only letters, marks, numbers, punctuation, symbols and the ASCII space are
  // shown as they are: other spaces, format characters, private and unassigned
  // code points are escaped; invalid bytes are shown as bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"a\u00a0b", "\"a\\u00a0b\""},           // no-break space
      {"\u2003\u3000", "\"\\u2003\\u3000\""},  // em space, ideographic space
      {"\u200b\u00ad", "\"\\u200b\\u00ad\""},  // zero width space, soft hyphen
      {"\ue000", "\"\\ue000\""},               // private use
      {"\U000e0001", "\"\\U000e0001\""},       // language tag (format)
      {"\U0001f600 \u00e9\u0301 \u20ac",
       "\"\U0001f600 \u00e9\u0301 \u20ac\""},  // emoji, mark, symbol
      {"\u0378", "\"\\u0378\""},               // unassigned
      {"\xff", "\"\\xff\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

}  // namespace
}  // namespace launcher
