#include "tools/publish/signing.h"

#include <algorithm>
#include <cstdio>

#include "base/hex.h"
#include "base/stamp.h"
#include "base/text.h"
#include "netwire/build/keynote.h"
#include "netwire/update/files.h"
#include "netwire/update/verify.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"
#include "tools/publish/keys.h"

namespace publish {

using base::Error;
using base::Fail;

namespace {

// Beside a signature: the public key that made it, so that the next signing can
// tell a key change even when the manifest was edited since.
constexpr std::string_view kSignerSuffix = ".key";

// The key (lowercase hex) that the record beside `path` names; "" when none.
std::string recordedSigner(const std::string& path) {
  auto text = platform::readFile(path + std::string(kSignerSuffix), 4096);
  if (!text) return "";
  std::string key = *text;
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
    key.pop_back();
  auto raw = base::FromHex(key);
  if (!raw || raw->size() != 32) return "";
  return base::ToHex(*raw);
}

// Refuses a manifest longer than launchers read: it would reach them cut short,
// and its signature would fail for every player.
base::Status fitsLaunchers(std::string_view raw, std::string_view verb) {
  if (raw.size() <= netwire::kManifestLimit) return {};
  return Fail("refusing to " + std::string(verb) + ": the manifest is " +
              std::to_string(raw.size()) + " bytes, more than the " +
              std::to_string(netwire::kManifestLimit) +
              " that launchers read, so players would refuse it");
}

}  // namespace

base::Status checkStamp(std::string_view generated, bool allowFuture, std::string_view verb) {
  const std::string refusing = "refusing to " + std::string(verb) + ": ";
  if (generated.empty()) {
    return Fail(
        refusing +
        "the manifest has no \"generated\" stamp, so a copy replayed at any later time would "
        "pass every launcher's rollback guard");
  }
  auto at = base::Stamp::Parse(generated);
  if (!at)
    return Fail(refusing + "the stamp \"" + std::string(generated) +
                "\" is not of the form 2026-12-15T03:04:05Z");
  // Launchers refuse every manifest stamped before the newest they accepted: a
  // stamp from a clock that runs ahead would lock them out of every release
  // stamped correctly after it.
  if (!allowFuture && at->seconds > base::Stamp::Now().seconds + 24 * 3600) {
    return Fail(refusing + "the stamp " + std::string(generated) +
                " is in the future; players would refuse every later manifest until then");
  }
  return {};
}

base::Result<bool> checkKeyChange(const Signing& s, const std::string& pub, const std::string& path,
                                  bool replacedAsSigned, std::string_view verb) {
  auto sig = platform::readFile(netwire::SignatureOf(path), netwire::kSignatureLimit);
  // Nothing signed there yet. A signature that cannot be read may be another
  // key's: that is no sign of none.
  if (!sig && sig.error().is(base::Error::Code::notFound)) return false;
  if (!sig) return std::unexpected(sig.error());
  auto raw = platform::readFile(path, netwire::kManifestLimit);
  auto pubRaw = base::FromHex(pub);
  if (raw && pubRaw && netwire::VerifyEd25519(*raw, *sig, *pubRaw)) return false;
  const std::string recorded = recordedSigner(path);
  if (!recorded.empty() && pubRaw && recorded == base::ToHex(*pubRaw)) return false;
  if (recorded.empty() && !replacedAsSigned) return false;  // edited since, by whom nobody can tell
  const std::string other = recorded.empty() ? "another key" : "the key " + recorded;
  if (!s.newKey) {
    return Fail("refusing to " + std::string(verb) + ": " + path + " is signed by " + other +
                ", not by the key in " + s.keyFile +
                "; a new key makes every launcher that knows it retire the old one for good (give "
                "--new-key if "
                "that is what you mean)");
  }
  std::fprintf(stderr,
               "ambrevast-publish: warning: a key change: %s was signed by %s; every launcher that "
               "knows the new "
               "key %s retires the old one for good\n",
               path.c_str(), other.c_str(), pub.c_str());
  return true;
}

std::vector<std::pair<std::string, std::string>> launchersOf(const netwire::Manifest& m,
                                                             const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const std::string& where, const netwire::Build& b) {
    if (auto file = fileOfAddress(dir, b.URL); file && platform::pathExists(*file))
      out.emplace_back(where, *file);
  };
  if (m.Launcher) add("launcher", *m.Launcher);
  for (const auto& [os, b] : m.Launchers) {
    if (b) add("launchers." + os, *b);
  }
  return out;
}

base::Status checkLaunchers(const std::vector<std::pair<std::string, std::string>>& launchers,
                            const std::string& pub, bool force, std::string_view verb) {
  if (force) return {};
  auto want = base::FromHex(pub);
  for (const auto& [where, file] : launchers) {
    auto list = netwire::KeyListOfFile(file);
    std::string why;
    if (!list) {
      why = list.error().text();
    } else if (auto keys = netwire::ParseKeyList(*list);
               !keys || !want || std::ranges::find(*keys, *want) == keys->end()) {
      why = file + " trusts only the keys " + *list;
    } else {
      continue;
    }
    return Fail(
        "refusing to " + std::string(verb) + ": the launcher of " + where +
        " does not trust the key this list is signed with (" + why +
        "), so players who take it would refuse every later list (give --force to list it anyway)");
  }
  return {};
}

base::Result<std::string> writeSigned(const std::string& keyFile, const std::string& dir,
                                      const netwire::Manifest& m, bool dryRun,
                                      const std::function<void()>& beforeWriting,
                                      std::string_view verb) {
  auto pub = publicKeyOf(keyFile);
  if (!pub) return std::unexpected(pub.error());
  const std::string raw = netwire::EncodeManifest(m) + "\n";
  if (auto st = fitsLaunchers(raw, verb); !st) return std::unexpected(st.error());
  auto sig = signWith(keyFile, raw);
  if (!sig) return std::unexpected(sig.error());
  // Check what players will check before anything is written.
  if (auto back = netwire::VerifyManifest(raw, *sig, *pub); !back)
    return std::unexpected(back.error());
  if (beforeWriting) beforeWriting();
  if (dryRun) return raw;
  // The signature first: a player who fetches in between sees the old manifest with
  // a signature that fails, which is refused (and asked for again past any cache),
  // never a wrong manifest accepted.
  const std::string out = platform::joinPath({dir, netwire::kManifestName});
  if (auto st = platform::writeFileDurably(netwire::SignatureOf(out), *sig); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = platform::writeFileDurably(out, raw); !st) return std::unexpected(st.error());
  if (auto st = platform::writeFileDurably(out + std::string(kSignerSuffix), *pub + "\n"); !st) {
    return std::unexpected(st.error());
  }
  return raw;
}

base::Status signManifest(const Signing& s, const std::string& path, bool allowFuture) {
  auto raw = platform::readFile(path);
  if (!raw) return std::unexpected(raw.error());
  // Only a stamp that launchers can hold it to: what is signed may be replayed
  // for as long as the key is trusted.
  auto m = netwire::DecodeManifest(*raw);
  if (!m)
    return Fail("refusing to sign: " + path + " is not a readable manifest: " + m.error().text());
  if (auto st = checkStamp(m->Generated, allowFuture, "sign"); !st) return st;
  if (auto st = fitsLaunchers(*raw, "sign"); !st) return st;
  auto pub = publicKeyOf(s.keyFile);
  if (!pub) return std::unexpected(pub.error());
  if (auto changed = checkKeyChange(s, *pub, path, false, "sign"); !changed)
    return std::unexpected(changed.error());
  if (auto st = checkLaunchers(launchersOf(*m, platform::dirName(path)), *pub, s.force, "sign");
      !st)
    return st;
  auto sig = signWith(s.keyFile, *raw);
  if (!sig) return std::unexpected(sig.error());
  if (auto st = platform::writeFileDurably(netwire::SignatureOf(path), *sig); !st) return st;
  return platform::writeFileDurably(path + std::string(kSignerSuffix), *pub + "\n");
}

}  // namespace publish
