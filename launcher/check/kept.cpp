/*
 * Packs a manifest, its signature and its validators into one file and unpacks them again. Reading
 * and writing share one field table, so both use the same head line. The signature is only carried
 * here; keptManifest() and exchange() have it judged.
 */
#include "launcher/check/kept.h"

#include "base/hex.h"
#include "launcher/net/http.h"
#include "launcher/state/record.h"
#include "launcher/store/names.h"
#include "launcher/store/store.h"
#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

namespace {

// The kept copy's head line: its address, signature (hex) and validators.
std::vector<Field> keptFields(std::string& url, std::string& sigHex, std::string& etag,
                              std::string& lastModified) {
  // The entries point at the caller's strings, which must outlive the vector: readRecord() fills
  // them through it.
  return {{"url", &url}, {"signature", &sigHex}, {"etag", &etag}, {"lastModified", &lastModified}};
}

}  // namespace

std::string keptManifestPath() { return platform::joinPath({rootDir(), names::kKeptManifest}); }

std::optional<KeptCopy> decodeKept(std::string file) {
  // The head is written on one line, so the first newline ends it; later ones belong to the
  // manifest.
  const size_t nl = file.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  KeptCopy k;
  std::string sigHex;
  auto fields = keptFields(k.url, sigHex, k.etag, k.lastModified);
  if (!readRecord(std::string_view(file).substr(0, nl), fields)) return std::nullopt;
  auto sig = base::FromHex(sigHex);
  if (!sig) return std::nullopt;
  k.sig = std::move(*sig);
  // The manifest's bytes stay where they are: no second copy of up to 4 MiB.
  file.erase(0, nl + 1);
  k.raw = std::move(file);
  return k;
}

std::optional<KeptCopy> readKept(const std::string& url) {
  // The extra 8192 bytes leave room for the head line above a manifest of full size.
  auto file = platform::readFile(keptManifestPath(), netwire::kManifestLimit + 8192);
  if (!file) return std::nullopt;
  auto k = decodeKept(std::move(*file));
  // keep() stores the AddressKey() form, so `url` is reduced likewise before comparing.
  if (!k || k->url != netwire::AddressKey(url)) return std::nullopt;
  return k;
}

void keep(const KeptCopy& k) {
  // Copies, because keptFields() takes mutable references and `k` is const.
  std::string url = netwire::AddressKey(k.url), sigHex = base::ToHex(k.sig), etag = k.etag,
              lastModified = k.lastModified;
  const std::string out =
      writeRecord(keptFields(url, sigHex, etag, lastModified), Layout::oneLine) + "\n" + k.raw;
  if (platform::mkdirAll(rootDir(), kPrivateDir))
    (void)platform::writeFileDurably(keptManifestPath(), out, 0600);
}

}  // namespace launcher
