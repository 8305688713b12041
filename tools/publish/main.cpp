// ambrevast-publish: the game maker's tool for keys, signatures and manifests.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "netwire/build/buildid.h"
#include "base/stamp.h"
#include "base/text.h"
#include "netwire/update/verify.h"
#include "tools/publish/keys.h"
#include "tools/publish/release.h"
#include "tools/publish/serve.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  ambrevast-publish keygen KEYFILE            make a key pair; print the public key\n"
    "  ambrevast-publish keygen KEYFILE --from-seed HEX|-\n"
    "                                              write the key file of an existing raw\n"
    "                                              Ed25519 seed (-: read it from standard input)\n"
    "  ambrevast-publish pubkey KEYFILE            print the public key of a private key\n"
    "  ambrevast-publish sign KEYFILE MANIFEST [--allow-future]\n"
    "                                              write MANIFEST.sig\n"
    "  ambrevast-publish verify PUBHEX MANIFEST [SIG]\n"
    "                                              check and print a signed manifest\n"
    "  ambrevast-publish buildid FILE...           print each file's build id\n"
    "  ambrevast-publish manifest KEYFILE DIR DESCRIPTION [--generated STAMP] [--expires D]\n"
    "                    [--patches N] [--patch-level N|max] [--block-size N] [--dry-run]\n"
    "                    [--allow-future]\n"
    "                                              write DIR/manifest.json and its .sig, with\n"
    "                                              up to N patches a build (default 3; 0: none)\n"
    "                                              at level N (default 12; max: 19, one worker)\n"
    "                                              and each build's block list (FILE.blocks,\n"
    "                                              blocks of N bytes, 64K to 64M, default 4M);\n"
    "                                              --expires 30d or 12h: the list expires that\n"
    "                                              long after its stamp; --dry-run prints what\n"
    "                                              players would download and writes nothing\n"
    "  ambrevast-publish refresh KEYFILE DIR [--expires D] [--generated STAMP]\n"
    "                                              sign DIR/manifest.json again with a new stamp\n"
    "                                              (now by default) and, with --expires, a new\n"
    "                                              expiry; nothing else changes\n"
    "  ambrevast-publish serve DIR [--port N] [--host H]\n"
    "                                              serve DIR read-only over HTTP\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int failed(const base::Error& e) {
  std::fprintf(stderr, "ambrevast-publish: %s\n", e.text().c_str());
  return 1;
}

// Reads the span of --expires into `out`; says why it cannot and returns false.
bool expiresSpan(const std::string& text, int64_t& out) {
  auto span = base::ParseSpan(text);
  if (!span) {
    std::fprintf(stderr, "ambrevast-publish: --expires wants whole days or hours, such as 30d or 12h, got \"%s\"\n",
                 text.c_str());
    return false;
  }
  out = *span;
  return true;
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return usage();
  const std::string& cmd = a[0];
  if (cmd == "keygen" && a.size() == 4 && (a[2] == "--from-seed" || a[1] == "--from-seed")) {
    const std::string& file = a[1] == "--from-seed" ? a[3] : a[1];
    std::string seed = a[1] == "--from-seed" ? a[2] : a[3];
    // A seed on the command line is visible to other users of the machine
    // while it runs; "-" reads it from standard input instead.
    if (seed == "-") {
      seed.clear();
      char buf[256];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0 && seed.size() < 4096;) seed.append(buf, n);
      while (!seed.empty() && (seed.back() == '\n' || seed.back() == '\r' || seed.back() == ' ')) seed.pop_back();
    }
    auto pub = publish::keyFromSeed(file, seed);
    if (!pub) return failed(pub.error());
    std::printf("%s\n", pub->c_str());
    return 0;
  }
  if (cmd == "keygen" && a.size() == 2) {
    auto pub = publish::keygen(a[1]);
    if (!pub) return failed(pub.error());
    std::printf("%s\n", pub->c_str());
    return 0;
  }
  if (cmd == "pubkey" && a.size() == 2) {
    auto pub = publish::publicKeyOf(a[1]);
    if (!pub) return failed(pub.error());
    std::printf("%s\n", pub->c_str());
    return 0;
  }
  if (cmd == "sign" && (a.size() == 3 || (a.size() == 4 && a[3] == "--allow-future"))) {
    auto raw = platform::readFile(a[2]);
    if (!raw) return failed(raw.error());
    // Only a stamp that launchers can hold it to: what is signed may be replayed
    // for as long as the key is trusted.
    auto m = netwire::DecodeManifest(*raw);
    if (!m) return failed(base::Error("refusing to sign: " + a[2] + " is not a readable manifest: " + m.error().text()));
    if (auto st = publish::checkStamp(m->Generated, a.size() == 4, "sign"); !st) return failed(st.error());
    auto sig = publish::signWith(a[1], *raw);
    if (!sig) return failed(sig.error());
    if (auto st = platform::writeFileDurably(a[2] + ".sig", *sig); !st) return failed(st.error());
    return 0;
  }
  if (cmd == "verify" && (a.size() == 3 || a.size() == 4)) {
    auto raw = platform::readFile(a[2]);
    if (!raw) return failed(raw.error());
    auto sig = platform::readFile(a.size() == 4 ? a[3] : a[2] + ".sig");
    if (!sig) return failed(sig.error());
    auto m = netwire::VerifyManifest(*raw, *sig, a[1]);
    if (!m) return failed(m.error());
    std::printf("%s\n", netwire::EncodeManifest(*m).c_str());
    return 0;
  }
  if (cmd == "buildid" && a.size() >= 2) {
    int status = 0;
    for (size_t i = 1; i < a.size(); ++i) {
      auto id = netwire::BuildIDOf(a[i]);
      if (!id) {
        status = failed(id.error());
        continue;
      }
      std::printf("%s\n", id->c_str());
    }
    return status;
  }
  if (cmd == "manifest" && a.size() >= 4) {
    publish::ReleaseOptions o;
    o.keyFile = a[1];
    o.dir = a[2];
    o.description = a[3];
    // A whole number of at most `max`; -1 when `n` is not one.
    auto number = [](const std::string& n, int max) { return static_cast<int>(base::ParseDecimal(n, max).value_or(-1)); };
    for (size_t i = 4; i < a.size(); ++i) {
      if (a[i] == "--dry-run") {
        o.dryRun = true;
        continue;
      }
      if (a[i] == "--allow-future") {
        o.allowFuture = true;
        continue;
      }
      if (i + 1 >= a.size()) return usage();
      const std::string& v = a[++i];
      if (a[i - 1] == "--generated") {
        o.generated = v;
      } else if (a[i - 1] == "--expires") {
        if (!expiresSpan(v, o.expires)) return 2;
      } else if (a[i - 1] == "--patches") {
        if ((o.maxPatches = number(v, 999)) < 0) return usage();
      } else if (a[i - 1] == "--block-size") {
        auto size = publish::parseBlockSize(v);
        if (!size) {
          std::fprintf(stderr,
                       "ambrevast-publish: --block-size wants a power of two from 64K to 64M "
                       "(bytes, or with a K or M "
                       "suffix), got \"%s\"\n",
                       v.c_str());
          return 2;
        }
        o.blockSize = *size;
      } else if (a[i - 1] == "--patch-level") {
        o.patch.level = v == "max" ? publish::kPatchLevelMax : number(v, publish::kPatchLevelMax);
        if (o.patch.level < 1) return usage();
      } else {
        return usage();
      }
    }
    auto m = publish::publishRelease(o);
    if (!m) return failed(m.error());
    if (o.dryRun) {
      std::printf("dry run: nothing written\n");
      return 0;
    }
    size_t patches = 0;
    for (const auto& b : m->Builds) patches += b.Patches.size();
    for (const auto& [os, list] : m->Platforms) {
      for (const auto& b : list) patches += b.Patches.size();
    }
    std::printf("published %zu builds, latest %s, generated %s, %zu patches\n", m->Builds.size(), m->Latest.c_str(),
                m->Generated.c_str(), patches);
    return 0;
  }
  if (cmd == "refresh" && a.size() >= 3) {
    std::string generated;
    int64_t expires = 0;
    for (size_t i = 3; i < a.size(); i += 2) {
      if (i + 1 >= a.size()) return usage();
      if (a[i] == "--generated") {
        generated = a[i + 1];
      } else if (a[i] == "--expires") {
        if (!expiresSpan(a[i + 1], expires)) return 2;
      } else {
        return usage();
      }
    }
    auto m = publish::refreshManifest(a[1], a[2], generated, expires);
    if (!m) return failed(m.error());
    std::printf("refreshed %s/manifest.json: generated %s%s%s\n", a[2].c_str(), m->Generated.c_str(),
                m->Expires.empty() ? "" : ", expires ", m->Expires.c_str());
    return 0;
  }
  if (cmd == "serve" && a.size() >= 2) {
    std::string host = "127.0.0.1";
    int port = 0;
    for (size_t i = 2; i < a.size(); i += 2) {
      if (i + 1 >= a.size()) return usage();
      if (a[i] == "--port") {
        auto p = base::ParseDecimal(a[i + 1], 65535);
        if (!p) return usage();
        port = static_cast<int>(*p);
      } else if (a[i] == "--host") {
        host = a[i + 1];
      } else {
        return usage();
      }
    }
    auto st = publish::serve(a[1], host, port);
    if (!st) return failed(st.error());
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  int status = run(std::vector<std::string>(argv + 1, argv + argc));
  std::fflush(stdout);
  return status;
}
