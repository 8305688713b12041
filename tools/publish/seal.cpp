/*
 * Encrypts builds ahead of their release, keeps their keys in a JSON file, and later opens them in
 * a manifest. sealFile makes the encrypted copy and its digests, and writeSealKeys stores records
 * that readSealKeys loads again. When a stamp reaches a build's unlock, unsealDue has unsealOne
 * match it to its record by the encrypted copy's digest. It then puts the key and the plaintext's
 * details into the manifest in memory, so encoding, signing and writing that manifest is left to
 * the caller.
 */
#include "tools/publish/seal.h"

#include <fcntl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/stamp.h"
#include "base/text.h"
#include "netwire/build/blocks.h"
#include "netwire/build/sha256.h"
#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"
#include "tools/publish/describe.h"

namespace publish {

using base::Fail;
using nlohmann::json;

base::Result<std::vector<SealRecord>> readSealKeys(const std::string& path) {
  if (!platform::pathExists(path)) return std::vector<SealRecord>{};
  // Reads at most 64 MiB, that is 67,108,864 bytes.
  auto raw = platform::readFile(path, size_t{64} << 20);
  if (!raw) return std::unexpected(raw.error());
  std::vector<SealRecord> out;
  // A syntax error, a missing field or a field of the wrong type throws here, so one bad record
  // fails the whole file instead of yielding a partial list.
  try {
    const json doc = json::parse(*raw);
    for (const auto& e : doc.at("sealed")) {
      SealRecord r;
      r.version = e.at("version").get<std::string>();
      r.sealedSHA256 = e.at("sha256").get<std::string>();
      r.key = e.at("key").get<std::string>();
      r.nonce = e.at("nonce").get<std::string>();
      r.plainSHA256 = e.at("plainsha256").get<std::string>();
      r.plainBuild = e.at("plainbuild").get<std::string>();
      // Hex in the file, raw digests in memory; writeSealKeys turns them back.
      auto blocks = base::FromHex(e.at("plainblocks").get<std::string>());
      if (!blocks) return Fail(path + ": the block list of " + r.version + " is not hex");
      r.plainBlocks = std::move(*blocks);
      r.blockSize = e.at("blocksize").get<int64_t>();
      out.push_back(std::move(r));
    }
  } catch (const json::exception& e) {
    return Fail(path + ": not a seal keys file: " + e.what());
  }
  return out;
}

base::Status writeSealKeys(const std::string& path, const std::vector<SealRecord>& records) {
  // The old file is read first because the write below replaces it whole: if it can't be read or
  // parsed, the call stops here and the keys it holds aren't overwritten.
  auto kept = readSealKeys(path);
  if (!kept) return std::unexpected(kept.error());
  std::vector<SealRecord> all = records;
  for (auto& k : *kept) {
    bool replaced = false;
    // The sealed digest decides, not the version. With A and B on file and new records for B and
    // C, the result is the new B, C, then the old A.
    for (const auto& r : records) replaced = replaced || r.sealedSHA256 == k.sealedSHA256;
    if (!replaced) all.push_back(std::move(k));
  }
  json list = json::array();
  for (const auto& r : all) {
    list.push_back({{"version", r.version},
                    {"sha256", r.sealedSHA256},
                    {"key", r.key},
                    {"nonce", r.nonce},
                    {"plainsha256", r.plainSHA256},
                    {"plainbuild", r.plainBuild},
                    {"plainblocks", base::ToHex(r.plainBlocks)},
                    {"blocksize", r.blockSize}});
  }
  return platform::writeFileDurably(path, json{{"sealed", list}}.dump(2) + "\n", 0600);
}

base::Result<SealedFile> sealFile(const platform::Fd& plain, const std::string& plainPath,
                                  int64_t size, const netwire::SealKey& key, const std::string& out,
                                  int64_t blockSize, bool dryRun) {
  const std::string tmp = out + ".tmp";
  std::optional<platform::Fd> dst;
  if (!dryRun) {
    if (auto st = platform::mkdirAll(platform::dirName(out), 0755); !st)
      return std::unexpected(st.error());
    // O_TRUNC drops whatever an earlier, interrupted run left under the temporary name.
    auto fd = platform::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd) return std::unexpected(fd.error());
    dst = std::move(*fd);
  }
  auto buf = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(blockSize));
  netwire::Sha256 whole;
  SealedFile f;
  // Needs a blockSize above 0, or `at` would never advance. A size of 10 with blocks of 4 gives
  // chunks of 4, 4 and 2 bytes at offsets 0, 4 and 8, and three 32-byte digests in `blocks`.
  for (int64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min(blockSize, size - at));
    size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until the block is full; 0 bytes
    // before `size` is reached means the file got shorter.
    while (got < want) {
      auto n = platform::readAt(plain, buf.get() + got, want - got, at + static_cast<int64_t>(got),
                                plainPath);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return Fail(plainPath + " changed while it was sealed");
      got += *n;
    }
    // Encrypts in place, with the block's offset in the file. Both digests are taken after this
    // step, so they describe the encrypted copy and not the plaintext.
    if (auto st = key.Apply(buf.get(), want, at); !st) return std::unexpected(st.error());
    whole.update(buf.get(), want);
    f.blocks += netwire::RawSha256(std::string_view(buf.get(), want));
    if (dst) {
      if (auto st = platform::writeAll(*dst, std::string_view(buf.get(), want), tmp); !st)
        return std::unexpected(st.error());
    }
    at += static_cast<int64_t>(want);
  }
  auto sum = whole.hex();
  if (!sum) return std::unexpected(sum.error());
  f.sha256 = *sum;
  if (dst) {
    (void)dst->close(tmp);
    // `out` gets its name only once every block is written, so a failure further up never leaves a
    // partial copy there.
    if (auto st = platform::publishFile(tmp, out); !st) return std::unexpected(st.error());
  }
  return f;
}

namespace {

// Unseals `b` from `records`; false when it is not due or not sealed.
base::Result<bool> unsealOne(netwire::Build& b, const std::string& dir, base::Stamp at,
                             const std::vector<SealRecord>& records) {
  // A build that already carries a key was opened earlier, so repeated refreshes pass over it.
  if (!b.Sealed || !b.Sealed->Key.empty()) return false;
  auto unlock = base::Stamp::Parse(b.Unlock);
  if (!unlock || *unlock > at) return false;
  for (const auto& r : records) {
    if (!base::EqualFoldASCII(r.sealedSHA256, b.Sealed->SHA256)) continue;
    auto file = fileOfAddress(dir, b.Sealed->URL);
    if (!file) return Fail("sealed build " + b.Version + ": its copy lies outside " + dir);
    // The plaintext's block list is no secret once the key is out: launchers
    // check and repair the opened build by it.
    const std::string list = *file + ".plain" + std::string(netwire::kBlockListSuffix);
    // Written before the build's fields change, so a failed write leaves this build sealed in the
    // manifest.
    if (auto st = platform::writeFileDurably(list, r.plainBlocks); !st)
      return std::unexpected(st.error());
    b.Sealed->Key = r.key;
    b.Sealed->PlainSHA256 = r.plainSHA256;
    b.Sealed->PlainBuild = r.plainBuild;
    // The address takes the same suffix as the file written above; the two must stay in step or
    // the list would point to a missing file.
    b.Sealed->PlainBlocks = netwire::BlockList{
        netwire::AddToPath(b.Sealed->URL, ".plain" + std::string(netwire::kBlockListSuffix)),
        base::ToHex(netwire::RawSha256(r.plainBlocks)), r.blockSize};
    return true;
  }
  // Failing here keeps a due build from staying sealed unnoticed.
  return Fail("sealed build " + b.Version + " is due, but no key for it is kept");
}

}  // namespace

base::Result<std::vector<std::string>> unsealDue(netwire::Manifest& m, const std::string& dir,
                                                 const std::string& stamp,
                                                 const std::string& keysPath) {
  auto at = base::Stamp::Parse(stamp);
  if (!at) return Fail("the stamp " + stamp + " is not of the form 2026-12-15T03:04:05Z");
  auto records = readSealKeys(keysPath);
  if (!records) return std::unexpected(records.error());
  std::vector<std::string> done;
  // Stops at the first error, when builds before it may already be opened in `m`; a caller should
  // then discard `m`. A version opened in several lists is reported once for each.
  auto each = [&](std::vector<netwire::Build>& list) -> base::Status {
    for (auto& b : list) {
      auto opened = unsealOne(b, dir, *at, *records);
      if (!opened) return std::unexpected(opened.error());
      if (*opened) done.push_back(b.Version);
    }
    return {};
  };
  if (auto st = each(m.Builds); !st) return std::unexpected(st.error());
  for (auto& [os, list] : m.Platforms) {
    if (auto st = each(list); !st) return std::unexpected(st.error());
  }
  if (done.empty()) {
    // Nothing is opened before its time: a stamp before every unlock is a mistake.
    std::string next;
    for (const auto* list : {&m.Builds}) {
      for (const auto& b : *list) {
        if (b.Sealed && b.Sealed->Key.empty() && (next.empty() || b.Unlock < next)) next = b.Unlock;
      }
    }
    if (next.empty()) return Fail("refusing to unseal: the manifest holds no sealed build");
    return Fail("refusing to unseal: the first sealed build unlocks at " + next + ", after " +
                stamp);
  }
  return done;
}

}  // namespace publish
