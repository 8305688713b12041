#include "launcher/install/preload.h"

#include <fcntl.h>

#include <cstring>
#include <memory>

#include "base/text.h"
#include "launcher/install/integrity.h"
#include "launcher/net/failure.h"
#include "launcher/state/record.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "netwire/build/seal.h"
#include "netwire/build/sha256.h"
#include "platform/file.h"

namespace launcher {

using base::Error;

namespace {

std::vector<Field> preloadFields(PreloadRecord& r) {
  return {{"unlock", &r.unlock}, {"sealed", &r.sealed, true}};
}

// Reads exactly `n` bytes at `at`; a file that ends before is an error.
base::Status readFull(const platform::Fd& fd, char* buf, size_t n, int64_t at,
                      const std::string& path) {
  for (size_t got = 0; got < n;) {
    auto r = platform::readAt(fd, buf + got, n - got, at + static_cast<int64_t>(got), path);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return base::Fail(path + " is shorter than the build");
    got += *r;
  }
  return {};
}

// The journal: two slots, block i in slot i % 2, each a head (the block's
// index and length, 8 bytes each, little-endian, and the SHA-256 of its
// encrypted bytes) and then those bytes. A slot is written over in place (the
// same pages of the page cache each time, not a gigabyte of new ones); a kill
// while one is written leaves it torn, and the other slot, whole, names the
// block before, which was turned whole before this one's slot was started.
constexpr size_t kJournalHead = 8 + 8 + 32;

int64_t slotAt(int64_t index, int64_t blockSize) {
  return (index % 2) * (static_cast<int64_t>(kJournalHead) + blockSize);
}

// The block of the whole slot with the highest index in the journal at
// `path`, its encrypted bytes put in `buf`; nullopt when there is none.
std::optional<int64_t> readJournal(const std::string& path, char* buf, int64_t blockSize) {
  auto fd = platform::openFile(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  std::optional<int64_t> best;
  for (int64_t slot : {int64_t{0}, int64_t{1}}) {
    std::string head(kJournalHead, '\0');
    const int64_t at = slotAt(slot, blockSize);
    if (!readFull(*fd, head.data(), kJournalHead, at, path)) continue;
    int64_t index = 0, length = 0;
    std::memcpy(&index, head.data(), 8);
    std::memcpy(&length, head.data() + 8, 8);
    if (index < 0 || index % 2 != slot || length <= 0 || length > blockSize ||
        (best && *best > index))
      continue;
    std::string data(static_cast<size_t>(length), '\0');
    if (!readFull(*fd, data.data(), data.size(), at + static_cast<int64_t>(kJournalHead), path) ||
        netwire::RawSha256(data) != std::string_view(head).substr(16, 32))
      continue;
    std::memcpy(buf, data.data(), data.size());
    best = index;
  }
  return best;
}

// Keeps block `index`'s encrypted bytes `data` in its slot of the open journal.
base::Status writeJournal(const platform::Fd& journal, const std::string& path, int64_t index,
                          std::string_view data, int64_t blockSize) {
  std::string head(kJournalHead, '\0');
  const auto length = static_cast<int64_t>(data.size());
  std::memcpy(head.data(), &index, 8);
  std::memcpy(head.data() + 8, &length, 8);
  const std::string sum = netwire::RawSha256(data);
  std::memcpy(head.data() + 16, sum.data(), 32);
  const int64_t at = slotAt(index, blockSize);
  if (auto st = platform::writeAt(journal, data, at + static_cast<int64_t>(kJournalHead), path);
      !st)
    return st;
  return platform::writeAt(journal, head, at, path);
}

// Turns the blocks of the open copy `fd` from the one the journal holds on
// (taken from the journal), or from the first, and feeds the plaintext, every
// block of it, to `sum`; `buf` holds a block.
base::Status turnBlocks(const VersionPaths& paths, const platform::Fd& fd,
                        const netwire::SealKey& key, int64_t size, int64_t blockSize,
                        std::optional<int64_t> journaled, char* buf, netwire::Sha256& sum,
                        progress* p) {
  const int64_t from = journaled ? *journaled : 0;
  auto journal = platform::openFile(paths.unseal, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!journal) return std::unexpected(journal.error());
  // What an earlier run turned already is read only for the digest.
  for (int64_t at = 0; at < from * blockSize; at += blockSize) {
    const size_t n = static_cast<size_t>(std::min(blockSize, size - at));
    if (auto st = readFull(fd, buf, n, at, paths.game); !st) return st;
    sum.update(buf, n);
    if (p) p->done.store(at + static_cast<int64_t>(n));
  }
  for (int64_t i = from; i * blockSize < size; ++i) {
    const int64_t at = i * blockSize;
    const size_t n = static_cast<size_t>(std::min(blockSize, size - at));
    // The journal's copy of the block it names is the one to trust: the block
    // itself may be torn.
    if (journaled && i == *journaled) {
      if (readJournal(paths.unseal, buf, blockSize) != i)
        return base::Fail(paths.unseal + " changed while it was read");
    } else {
      if (auto st = readFull(fd, buf, n, at, paths.game); !st) return st;
      if (auto st = writeJournal(*journal, paths.unseal, i, std::string_view(buf, n), blockSize);
          !st)
        return st;
    }
    if (auto st = key.Apply(buf, n, at); !st) return st;
    sum.update(buf, n);
    if (auto st = platform::writeAt(fd, std::string_view(buf, n), at, paths.game); !st) return st;
    // On the disk as it goes, so that the flush at the end has little left.
    platform::startWriteback(fd, at, static_cast<int64_t>(n));
    if (p) p->done.store(at + static_cast<int64_t>(n));
  }
  return {};
}

}  // namespace

std::optional<PreloadRecord> readPreload(const VersionPaths& paths) {
  auto raw = platform::readFile(paths.preload, 1 << 16);
  if (!raw) return std::nullopt;
  PreloadRecord r;
  auto fields = preloadFields(r);
  // A record that cannot be read still says the build is preloaded: it stays
  // locked until a list opens it.
  (void)readRecord(*raw, fields);
  return r;
}

base::Status writePreload(const VersionPaths& paths, const PreloadRecord& r) {
  PreloadRecord copy = r;
  return platform::writeFileDurably(paths.preload,
                                    writeRecord(preloadFields(copy), Layout::lines) + "\n", 0600);
}

std::optional<PreloadRecord> preloadOf(const netwire::Build& b, std::string_view generated) {
  if (!b.Sealed && !netwire::Locked(b, generated)) return std::nullopt;
  return PreloadRecord{b.Unlock, b.Sealed ? b.Sealed->SHA256 : ""};
}

std::optional<std::string> lockedUntil(const netwire::Manifest* m, std::string_view v) {
  auto rec = readPreload(versionPaths(v));
  if (!rec) return std::nullopt;
  const netwire::Build* b = offeredFor(m, v);
  if (!b) return rec->unlock;
  if (netwire::Locked(*b, m->Generated)) return b->Unlock;
  if (!rec->sealed.empty() && !netwire::Unsealable(*b)) return b->Unlock;
  return std::nullopt;
}

std::optional<std::string> nextUnlock(const netwire::Manifest* m) {
  std::optional<std::string> next;
  for (const auto& v : installed()) {
    auto at = lockedUntil(m, v);
    if (at && (!next || *at < *next)) next = at;
  }
  return next;
}

base::Result<bool> openPreloaded(const netwire::Manifest& m, std::string_view v, progress* p) {
  const VersionPaths paths = versionPaths(v);
  auto rec = readPreload(paths);
  if (!rec || lockedUntil(&m, v)) return false;
  // Not while another launcher installs, repairs or removes it.
  auto lock = lockVersion(paths);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return false;
  if (!rec->sealed.empty()) {
    if (auto st = unsealInPlace(paths, *offeredFor(&m, v), p); !st)
      return std::unexpected(st.error());
  }
  if (auto st = platform::removeFile(paths.preload); !st) return std::unexpected(st.error());
  logLine("unlocked " + std::string(v));
  return true;
}

base::Status unsealInPlace(const VersionPaths& paths, const netwire::Build& b, progress* p) {
  // Held exclusively: no game of the version starts while its file is turned.
  auto idle = holdNotRunning(paths);
  if (!idle) return std::unexpected(idle.error());
  if (!*idle) return std::unexpected(versionRunning(b.Version));
  auto rec = readPreload(paths);
  if (!rec || rec->sealed.empty()) {
    (void)platform::removeFile(paths.unseal);  // turned already
    return {};
  }
  const netwire::SealedCopy& c = *b.Sealed;
  auto key = netwire::SealKey::Parse(c.Key, c.Nonce);
  if (!key) return std::unexpected(key.error());
  const int64_t blockSize = c.PlainBlocks && netwire::ValidBlockSize(c.PlainBlocks->Size)
                                ? c.PlainBlocks->Size
                                : netwire::kDefaultBlockSize;
  auto fd = platform::openFile(paths.game, O_RDWR | O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  auto size = platform::fileSize(*fd, paths.game);
  if (!size) return std::unexpected(size.error());
  if (*size != c.Size) return base::Fail("the preloaded copy of " + b.Version + " is not whole");
  if (p) {
    p->total.store(c.Size);
    p->setStage("unlocking");
  }
  auto buf = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(blockSize));
  const auto journaled = readJournal(paths.unseal, buf.get(), blockSize);
  netwire::Sha256 sum;
  if (auto st = turnBlocks(paths, *fd, *key, c.Size, blockSize, journaled, buf.get(), sum, p); !st)
    return st;
  auto digest = sum.hex();
  if (!digest) return std::unexpected(digest.error());
  if (auto wrong = checkBuild(*digest, Expected{c.PlainSHA256, c.PlainBuild}))
    return std::unexpected(wrong->error);
  if (auto st = platform::syncFile(*fd, paths.game); !st) return st;
  if (auto st = platform::setMode(*fd, paths.game, 0755); !st) return st;
  // The record says plaintext before the journal goes: a journal without a
  // sealed record is never applied again.
  rec->sealed.clear();
  if (auto st = writePreload(paths, *rec); !st) return st;
  (void)platform::removeFile(paths.unseal);
  recordIntact(paths, *fd, c.PlainSHA256);
  logLine("unsealed " + b.Version);
  return {};
}

std::string unlocksAt(std::string_view v, std::string_view stamp) {
  return std::string(v) + " unlocks at " + std::string(stamp);
}

}  // namespace launcher
