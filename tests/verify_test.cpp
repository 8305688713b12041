/*
 * Checks the update signature code against published Ed25519 vectors and pins the error texts of
 * VerifyManifest. The two vector tests load JSON files, decode their hex and compare verdicts. The
 * last test signs its own manifests with a fresh TestKey and changes one input at a time.
 * VerifyEd25519 takes the key as raw bytes, while VerifyManifest takes it as hex.
 */
#include "netwire/update/verify.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "tests/support/keys.h"

namespace netwire {
namespace {

using namespace testing_support;

// value() throws on bad hex, so a damaged vector file fails the test instead of verifying empty
// bytes.
std::string unhex(std::string_view h) { return base::FromHex(h).value(); }

nlohmann::json loadJson(const std::string& name) {
  return nlohmann::json::parse(readFile(dataPath(name)));
}

TEST(Ed25519, Rfc8032Vectors) {
  const auto doc = loadJson("rfc8032_ed25519.json");
  for (const auto& v : doc["vectors"]) {
    const std::string msg = unhex(v["message"].get<std::string>());
    const std::string sig = unhex(v["signature"].get<std::string>());
    const std::string pub = v["publicKey"].get<std::string>();
    EXPECT_TRUE(VerifyEd25519(msg, sig, unhex(pub))) << v["test"];
    // Through VerifyManifest the signature passes and the (non-JSON) text is read.
    auto m = VerifyManifest(msg, sig, pub);
    // These messages are not manifests, so failure is expected. The error text below shows that it
    // came from reading the text, after the signature had passed.
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().text().starts_with("manifest is signed but unreadable: "))
        << m.error().text();
  }
}

TEST(Ed25519, WycheproofVectors) {
  int valid = 0, invalid = 0;
  const auto doc = loadJson("ed25519_wycheproof.json");
  for (const auto& g : doc["testGroups"]) {
    const std::string pub = unhex(g["publicKey"]["pk"].get<std::string>());
    for (const auto& t : g["tests"]) {
      // A result other than "valid" counts as a refusal, so the verifier has to return false for
      // it.
      const bool want = t["result"] == "valid";
      (want ? valid : invalid)++;
      EXPECT_EQ(VerifyEd25519(unhex(t["msg"].get<std::string>()),
                              unhex(t["sig"].get<std::string>()), pub),
                want)
          << "tcId " << t["tcId"] << " " << t["comment"];
    }
  }
  // Without these counts, a file with no groups, or with one kind of vector, would pass unnoticed.
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

TEST(VerifyManifest, ChecksInOrderWithExactTexts) {
  TestKey key;
  const std::string good = R"({"schema":1,"latest":"1.0"})";
  const std::string sig = key.sign(good);
  const std::string pub = key.pubHex();
  std::string upper = pub;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string notSigned = "the update manifest is not signed by this launcher's key";

  struct Case {
    std::string raw, sig, pub, err;
  };
  // A good key is 64 hex digits (32 bytes) and a good signature 64 raw bytes. The rows try keys of
  // 62, 66 and 63 digits and one with a "g", then signatures of 65, 128 and 63 bytes. The
  // reformatted manifest holds the same values, but the signature covers exact bytes.
  const std::vector<Case> cases = {
      {good, sig, pub.substr(0, 62), "bad public key"},
      {good, sig, pub + "00", "bad public key"},
      {good, sig, pub.substr(0, 63) + "g", "bad public key"},
      {good, sig, pub.substr(0, 63), "bad public key"},
      {good, "", pub.substr(1), "bad public key"},  // the key is checked before the signature
      {good, sig + "\n", pub, notSigned},
      {good, base::ToHex(sig), pub, notSigned},
      {good, sig.substr(0, 63), pub, notSigned},
      {good + " ", sig, pub, notSigned},
      {"{\n  \"schema\": 1,\n  \"latest\": \"1.0\"\n}", sig, pub, notSigned},
      {"not json", key.sign("something else"), pub, notSigned},  // never decoded
      {R"({"latest":"1.0"})", key.sign(R"({"latest":"1.0"})"), pub,
       "manifest schema 0, launcher understands 1"},
      {R"({"schema":2})", key.sign(R"({"schema":2})"), pub,
       "manifest schema 2, launcher understands 1"},
  };
  for (const auto& c : cases) {
    auto m = VerifyManifest(c.raw, c.sig, c.pub);
    ASSERT_FALSE(m) << c.raw;
    EXPECT_EQ(m.error().text(), c.err) << c.raw;
  }

  auto bad = VerifyManifest("not json", key.sign("not json"), pub);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with(
      "manifest is signed but unreadable: [json.exception.parse_error"))
      << bad.error().text();
  // The parser's own error stays reachable as the cause, and the outer text is the prefix plus
  // that text.
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ("manifest is signed but unreadable: " + bad.error().cause()->text(),
            bad.error().text());

  // The hex key is accepted in either letter case.
  for (const auto& k : {pub, upper}) {
    auto m = VerifyManifest(good, sig, k);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->Latest, "1.0");
  }
}

}  // namespace
}  // namespace netwire
