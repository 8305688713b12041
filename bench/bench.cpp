// Benchmarks of the launcher's heavy paths, each against a baseline tool on the
// same input in the same run; the ratios are printed at the end.
//
//   build/bin/ambrevast-bench [--benchmark_filter=...]
//
// VerifyManifest of a signed 4 MiB manifest vs `openssl dgst -sha512` over it;
// BuildIDOf of a 1 GiB file, and the block check of a cached installed 1 GiB
// build, vs `openssl dgst -sha256`; the repair of one damaged 4 MiB block of a
// 1 GiB build vs a fresh install, from the loopback server and at 100 Mbit/s;
// the unseal in place of a sealed 1 GiB preload vs `openssl enc -d` of the same
// copy into a new file, and the unlock of an unsealed preload (no byte read);
// the resume of a 1 GiB install after its first half vs a fresh install of
// 512 MiB; the check before PLAY of an unchanged build; install of a 1 GiB
// build from a loopback server vs `curl -s -o FILE URL` + `openssl dgst -sha256 FILE` + `sync FILE`
// (both make the build durable); and Draw of the busiest frame. Peak memory of an install of 64 MiB
// and of 1 GiB, and the peak growth while a 4 MiB manifest is verified and decoded, are measured in
// child processes (`--benchmark_filter=memory` runs only the latter). The connections a check and
// an install make, counted at a local server, are printed beside the requests they send
// (`--benchmark_filter=connections` runs only those).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "launcher/canvas/canvas.h"
#include "launcher/check/retrieve.h"
#include "launcher/install/install.h"
#include "launcher/install/integrity.h"
#include "launcher/install/patch.h"
#include "launcher/install/preload.h"
#include "launcher/install/resume.h"
#include "launcher/store/store.h"
#include "launcher/ui/ui.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/seal.h"
#include "netwire/build/sha256.h"
#include "netwire/update/verify.h"
#include "platform/file.h"
#include "tools/publish/keys.h"

extern char** environ;

namespace {

std::string workDir() {
  static std::string dir = [] {
    // Where the 1 GiB files go: $AMBREVAST_BENCH_DIR when the temporary folder
    // ($TMPDIR, else /tmp) is too small.
    const char* base = std::getenv("AMBREVAST_BENCH_DIR");
    if (!base || !*base) base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ambrevast-bench-XXXXXX";
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// Writes `size` pseudo-random bytes to `path` once.
std::string bigFile(const std::string& name, size_t size) {
  const std::string path = workDir() + "/" + name;
  if (::access(path.c_str(), F_OK) == 0) return path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string chunk(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (size_t done = 0; done < size; done += chunk.size()) {
    for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&chunk[i], &x, 8);
    }
    if (::write(fd, chunk.data(), std::min(chunk.size(), size - done)) < 0) std::abort();
  }
  ::close(fd);
  return path;
}

// Runs a command to its end with its output discarded.
void runQuiet(std::vector<std::string> argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int ws;
  ::waitpid(pid, &ws, 0);
}

// A loopback server for the install benchmarks, serving files from workDir().
// Body bytes the benchmark server has sent.
std::atomic<uint64_t>& sentBytes() {
  static std::atomic<uint64_t> n{0};
  return n;
}

class Server {
 public:
  Server() {
    srv_.Get("/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string path = workDir() + "/" + req.matches[1].str();
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        res.status = 404;
        return;
      }
      const off_t size = ::lseek(fd, 0, SEEK_END);
      auto shared = std::make_shared<int>(fd);
      res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                               [shared](size_t off, size_t len, httplib::DataSink& sink) {
                                 static thread_local std::vector<char> buf(1 << 20);
                                 ssize_t n = ::pread(*shared, buf.data(), std::min(len, buf.size()),
                                                     static_cast<off_t>(off));
                                 if (n <= 0) return false;
                                 sink.write(buf.data(), static_cast<size_t>(n));
                                 sentBytes() += static_cast<uint64_t>(n);
                                 if (off + static_cast<size_t>(n) >=
                                     static_cast<size_t>(::lseek(*shared, 0, SEEK_END))) {
                                   ::close(*shared);
                                 }
                                 return true;
                               });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~Server() {
    srv_.stop();
    thread_.join();
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_;
};

Server& server() {
  static Server s;
  return s;
}

struct SignedManifest {
  std::string raw, sig, pub;
};

const SignedManifest& manifest4MiB() {
  static SignedManifest m = [] {
    netwire::Manifest man;
    man.Schema = 1;
    man.Latest = "1.0";
    std::string notes(2000, 'n');
    while (netwire::EncodeManifest(man).size() < (4u << 20) - 4096) {
      netwire::Build b;
      b.Version = "1." + std::to_string(man.Builds.size());
      b.Notes = notes;
      b.SHA256 = std::string(64, 'a');
      man.Builds.push_back(b);
    }
    SignedManifest s;
    s.raw = netwire::EncodeManifest(man);
    const std::string key = workDir() + "/bench-key.pem";
    ::unlink(key.c_str());
    s.pub = publish::keygen(key).value();
    s.sig = publish::signWith(key, s.raw).value();
    FILE* f = std::fopen((workDir() + "/manifest4m.json").c_str(), "wb");
    std::fwrite(s.raw.data(), 1, s.raw.size(), f);
    std::fclose(f);
    return s;
  }();
  return m;
}

void BM_VerifyManifest4MiB(benchmark::State& st) {
  const auto& m = manifest4MiB();
  for (auto _ : st) {
    auto got = netwire::VerifyManifest(m.raw, m.sig, m.pub);
    if (!got) st.SkipWithError(got.error().text().c_str());
    benchmark::DoNotOptimize(got);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * m.raw.size()));
}

void BM_Baseline_OpensslSha512_4MiB(benchmark::State& st) {
  manifest4MiB();
  for (auto _ : st) runQuiet({"openssl", "dgst", "-sha512", workDir() + "/manifest4m.json"});
}

void BM_BuildIDOf1GiB(benchmark::State& st) {
  const std::string f = bigFile("big1g", 1ull << 30);
  for (auto _ : st) benchmark::DoNotOptimize(netwire::BuildIDOf(f));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

void BM_Baseline_OpensslSha256_1GiB(benchmark::State& st) {
  const std::string f = bigFile("big1g", 1ull << 30);
  for (auto _ : st) runQuiet({"openssl", "dgst", "-sha256", f});
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

netwire::Build buildFor(const std::string& name) {
  netwire::Build b;
  b.Version = "bench";
  b.URL = server().url(name);
  b.SHA256 = netwire::SHA256Of(workDir() + "/" + name).value();
  b.Build = b.SHA256.substr(0, 16);
  return b;
}

void BM_Install1GiB(benchmark::State& st) {
  bigFile("big1g", 1ull << 30);
  ::setenv("LOCALAPPDATA", (workDir() + "/data").c_str(), 1);
  const netwire::Build b = buildFor("big1g");
  for (auto _ : st) {
    launcher::progress p;
    launcher::install(server().url("manifest.json"), b, p, launcher::settingsOf({}, 0));
    if (p.Err()) st.SkipWithError(p.Err()->text().c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

// A line of 100 Mbit/s, at which a player's download runs (the launcher's own
// speed cap holds the transfer to it).
constexpr int64_t k100Mbit = 100'000'000 / 8;

// Installs `b` as the timed part of an iteration whose timing is paused, adding
// the body bytes the server sent to `sent`.
void timedInstall(benchmark::State& st, const netwire::Build& b, uint64_t& sent,
                  int64_t maxRate = 0) {
  const uint64_t before = sentBytes();
  launcher::Settings o = launcher::settingsOf({}, 0);
  o.maxRate = maxRate;
  st.ResumeTiming();
  launcher::progress p;
  launcher::install(server().url("manifest.json"), b, p, o);
  if (p.Err()) st.SkipWithError(p.Err()->text().c_str());
  sent += sentBytes() - before;
}

// A 1 GiB install continued after its first half, as a transfer that stopped
// there leaves it: the half on disk, with the record of how far its SHA-256 had
// come; the rest is downloaded and hashed. With st.range(0) 0 the record keeps
// no state, as an older launcher's: the kept half is hashed again.
void BM_ResumeSecondHalf1GiB(benchmark::State& st) {
  bigFile("big1g", 1ull << 30);
  ::setenv("LOCALAPPDATA", (workDir() + "/resume").c_str(), 1);
  netwire::Build b = buildFor("big1g");
  b.Version = "resume";
  b.Size = 1ll << 30;
  uint64_t sent = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const launcher::VersionPaths paths = launcher::versionPaths(b.Version);
    runQuiet({"mkdir", "-p", launcher::versionDir(b.Version)});
    runQuiet({"dd", "if=" + workDir() + "/big1g", "of=" + paths.part, "bs=1M", "count=512",
              "status=none"});
    auto part = platform::openFile(paths.part, O_RDONLY);
    netwire::ResumableSha256 h;
    if (!part || !platform::readChunks(*part, paths.part, 1 << 20,
                                       [&](const char* d, size_t n) { h.update(d, n); }))
      std::abort();
    runQuiet({"sync", paths.part});  // on the disk, as the stopped transfer left it
    launcher::PartRecord r{b.SHA256, b.Size, "", b.URL};
    const netwire::Sha256Midstate none, reached = h.midstate();
    (void)launcher::noteHash(r, st.range(0) ? reached : none, *part, paths.part);
    if (!launcher::writePartRecord(paths.partRecord, r)) std::abort();
    timedInstall(st, b, sent);
  }
  st.counters["MiB_sent"] = static_cast<double>(sent >> 20) / static_cast<double>(st.iterations());
}

// The installed 1 GiB build of version `v` in the data folder `data`, a copy of
// big1g (with the byte at `flip` changed, when not negative) on the disk, and the
// build that the manifest lists for it, with its block list of 4 MiB blocks kept
// beside it and served.
netwire::Build installedCopy(const std::string& data, const std::string& v, int64_t flip) {
  const std::string big = bigFile("big1g", 1ull << 30);
  ::setenv("LOCALAPPDATA", (workDir() + "/" + data).c_str(), 1);
  netwire::Build b = buildFor("big1g");
  b.Version = v;
  b.Size = 1ll << 30;
  static const std::string list = [&] {
    auto fd = platform::openFile(big, O_RDONLY);
    std::string l = netwire::BlockListOf(*fd, big, netwire::kDefaultBlockSize).value();
    std::ofstream(workDir() + "/big1g.blocks", std::ios::binary) << l;
    return l;
  }();
  b.Blocks = netwire::BlockList{server().url("big1g.blocks"), base::ToHex(netwire::RawSha256(list)),
                                netwire::kDefaultBlockSize};
  const std::string exe = launcher::exePath(v);
  runQuiet({"mkdir", "-p", launcher::versionDir(v)});
  runQuiet({"cp", "--reflink=never", big, exe});
  runQuiet({"chmod", "755", exe});
  if (flip >= 0) {
    int fd = ::open(exe.c_str(), O_RDWR | O_CLOEXEC);
    char c;
    if (::pread(fd, &c, 1, flip) != 1) std::abort();
    c ^= 1;
    if (::pwrite(fd, &c, 1, flip) != 1) std::abort();
    ::close(fd);
  }
  runQuiet({"sync", exe});
  std::ofstream(launcher::versionPaths(v).blocks, std::ios::binary) << list;
  return b;
}

// Checking a cached 1 GiB build against its block list, as -verify and a PLAY of
// a changed build do: every block hashed, on every core.
void BM_VerifyCached1GiB(benchmark::State& st) {
  const netwire::Build b = installedCopy("verify", "verify", -1);
  for (auto _ : st) {
    auto v = launcher::checkInstalled(launcher::settingsOf({}, 0), server().url("manifest.json"), b,
                                      false);
    if (!v || v->damaged || !v->counted) st.SkipWithError("the check failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

// INSTALL of a 1 GiB build with one damaged 4 MiB block, found by an earlier
// check: the one block fetched, the copy of the rest of the installed file
// hashed as it is made, and the durable rename; st.range(0) caps the line
// (bytes a second, 0: none).
void BM_RepairOneBlockOf1GiB(benchmark::State& st) {
  uint64_t sent = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const netwire::Build b = installedCopy("repair", "repair", (100ll << 22) + 12345);
    auto v = launcher::checkInstalled(launcher::settingsOf({}, 0), server().url("manifest.json"), b,
                                      false);
    if (!v || v->damagedBlocks.size() != 1) std::abort();
    timedInstall(st, b, sent, st.range(0));
  }
  st.counters["MiB_sent"] =
      static_cast<double>(sent) / (1 << 20) / static_cast<double>(st.iterations());
}

// The key the sealed benchmarks use, and the sealed copy of big1g under it.
const netwire::SealKey& benchSealKey() {
  static const netwire::SealKey key = netwire::SealKey::Fresh().value();
  return key;
}

std::string sealedBig() {
  const std::string path = workDir() + "/sealed1g";
  if (::access(path.c_str(), F_OK) == 0) return path;
  const std::string big = bigFile("big1g", 1ull << 30);
  int in = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string chunk(4 << 20, '\0');
  for (int64_t at = 0;; at += static_cast<int64_t>(chunk.size())) {
    const ssize_t n = ::pread(in, chunk.data(), chunk.size(), at);
    if (n <= 0) break;
    if (!benchSealKey().Apply(chunk.data(), static_cast<size_t>(n), at)) std::abort();
    if (::pwrite(out, chunk.data(), static_cast<size_t>(n), at) != n) std::abort();
  }
  ::close(in);
  ::close(out);
  return path;
}

// The unlock of a sealed 1 GiB preload: the encrypted copy turned into the build
// in place, a block at a time through the journal, then checked (digest, build
// id) and recorded.
void BM_UnsealInPlace1GiB(benchmark::State& st) {
  const std::string sealed = sealedBig();
  ::setenv("LOCALAPPDATA", (workDir() + "/unseal").c_str(), 1);
  netwire::Build b;
  b.Version = "unseal";
  netwire::SealedCopy& c = b.Sealed.emplace();
  c.Key = benchSealKey().keyHex();
  c.Nonce = benchSealKey().nonceHex();
  c.Size = 1ll << 30;
  c.PlainSHA256 = netwire::SHA256Of(bigFile("big1g", 1ull << 30)).value();
  c.PlainBuild = c.PlainSHA256.substr(0, 16);
  const launcher::VersionPaths paths = launcher::versionPaths(b.Version);
  for (auto _ : st) {
    st.PauseTiming();
    runQuiet({"mkdir", "-p", paths.dir});
    runQuiet({"cp", "--reflink=never", sealed, paths.game});
    if (!launcher::writePreload(paths, {"2027-01-15T18:00:00Z", netwire::SHA256Of(sealed).value()}))
      std::abort();
    runQuiet({"sync"});
    st.ResumeTiming();
    if (auto done = launcher::unsealInPlace(paths, b); !done)
      st.SkipWithError(done.error().text().c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

// The baseline: `openssl enc -d` of the same copy into a new file.
void BM_Baseline_OpensslDecrypt1GiB(benchmark::State& st) {
  const std::string sealed = sealedBig();
  const std::string out = workDir() + "/opened1g";
  for (auto _ : st) {
    st.PauseTiming();
    ::unlink(out.c_str());
    runQuiet({"sync"});
    st.ResumeTiming();
    runQuiet({"openssl", "enc", "-d", "-aes-256-ctr", "-K", benchSealKey().keyHex(), "-iv",
              benchSealKey().nonceHex(), "-in", sealed, "-out", out});
  }
  ::unlink(out.c_str());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

// The unlock of an unsealed 1 GiB preload once a list stamped at its unlock was
// accepted: its record goes, and no byte of the build is read.
void BM_UnlockPreload1GiB(benchmark::State& st) {
  const netwire::Build b0 = installedCopy("unlock", "unlock", -1);
  netwire::Manifest m;
  m.Generated = "2027-01-15T18:00:00Z";
  m.Builds = {b0};
  m.Builds[0].Unlock = m.Generated;
  const launcher::VersionPaths paths = launcher::versionPaths("unlock");
  for (auto _ : st) {
    st.PauseTiming();
    if (!launcher::writePreload(paths, {m.Generated, ""})) std::abort();
    st.ResumeTiming();
    auto opened = launcher::openPreloaded(m, "unlock");
    if (!opened || !*opened) st.SkipWithError("the preload did not open");
  }
}

// A fresh install of the 1 GiB build over a line of 100 Mbit/s: what a repair
// saves a player.
void BM_Install1GiBAt100Mbit(benchmark::State& st) {
  bigFile("big1g", 1ull << 30);
  ::setenv("LOCALAPPDATA", (workDir() + "/paced").c_str(), 1);
  const netwire::Build b = buildFor("big1g");
  uint64_t sent = 0;
  for (auto _ : st) {
    st.PauseTiming();
    timedInstall(st, b, sent, k100Mbit);
  }
}

// PLAY of an unchanged 1 GiB build: its stamp against the record of its last
// check, nothing read.
void BM_PlayGateUnchanged1GiB(benchmark::State& st) {
  const netwire::Build b = installedCopy("play", "play", -1);
  if (!launcher::checkInstalled(launcher::settingsOf({}, 0), server().url("manifest.json"), b,
                                false))
    std::abort();
  int64_t read = 0;
  for (auto _ : st) {
    auto damaged = launcher::damagedBeforePlay(
        launcher::settingsOf({}, 0), server().url("manifest.json"), b.Version,
        [] { return std::shared_ptr<const netwire::Manifest>(); }, false, nullptr,
        [&](int64_t n, int64_t) { read += n; });
    if (!damaged || *damaged) st.SkipWithError("not started");
  }
  st.counters["bytes_read"] = static_cast<double>(read);
}

void BM_Install512MiB(benchmark::State& st) {
  bigFile("big512m", 512ull << 20);
  ::setenv("LOCALAPPDATA", (workDir() + "/data").c_str(), 1);
  const netwire::Build b = buildFor("big512m");
  for (auto _ : st) {
    launcher::progress p;
    launcher::install(server().url("manifest.json"), b, p, launcher::settingsOf({}, 0));
    if (p.Err()) st.SkipWithError(p.Err()->text().c_str());
  }
}

void BM_Baseline_CurlOpensslSync_1GiB(benchmark::State& st) {
  bigFile("big1g", 1ull << 30);
  const std::string out = workDir() + "/curl-out";
  for (auto _ : st) {
    runQuiet({"curl", "-s", "-o", out, server().url("big1g")});
    runQuiet({"openssl", "dgst", "-sha256", out});
    runQuiet({"sync", out});
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) << 30);
}

void BM_DrawBusiestFrame(benchmark::State& st) {
  // A screen of its own: seven rows with long notes, a launcher on offer, and an
  // install of 1.3 running (from a server that sends a little of it and waits).
  ::setenv("LOCALAPPDATA", (workDir() + "/drawdata-" + std::to_string(::getpid())).c_str(), 1);
  netwire::Manifest m;
  m.Schema = 1;
  m.Latest = "1.6";
  for (int i = 0; i < 7; ++i) {
    netwire::Build b;
    b.Version = "1." + std::to_string(i);
    b.Stage = "beta";
    b.Short = "a short text that is long enough to be clipped at its end";
    for (int k = 0; k < 60; ++k) b.Notes += "a long note with many words to wrap across the panel ";
    b.Sections = {
        {"Fixes", {"- one fix", "- another fix that wraps because it is quite long indeed"}}};
    b.Size = 1000;
    b.SHA256 = std::string(64, 'a');
    b.URL = "stall";
    m.Builds.push_back(b);
  }
  netwire::Build offered;
  offered.Build = "ffffffffffffffff";
  offered.URL = "launcher";
  offered.Size = 9 << 20;
  m.Launchers["linux"] = offered;
  const std::string key = workDir() + "/draw-key.pem";
  ::unlink(key.c_str());
  const std::string pub = publish::keygen(key).value(), raw = netwire::EncodeManifest(m);
  const std::string sig = publish::signWith(key, raw).value();
  std::atomic<bool> done{false};
  httplib::Server srv;
  srv.Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(raw, "text/plain");
  });
  srv.Get("/manifest.json.sig", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sig, "text/plain");
  });
  srv.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [&](size_t off, size_t, httplib::DataSink& sink) {
                               if (off == 0) return sink.write(std::string(420, 'x').data(), 420);
                               while (!done.load())
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return false;
                             });
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { srv.listen_after_bind(); });
  launcher::UiOptions o;
  o.settings = launcher::settingsOf(netwire::KeyList::Parse(pub).value(), 0);
  o.selfBuildID = [] { return std::string("0123456789abcdef"); };
  {
    auto u =
        launcher::newUI("http://127.0.0.1:" + std::to_string(port) + "/manifest.json", false, o);
    while (u->snapshot()->loading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    u->sel = 3;
    launcher::Input install;
    install.click = true;
    install.mx = launcher::playBtn.x + 10, install.my = launcher::playBtn.y + 10;
    u->Update(install);
    while (!u->snapshot()->prog || u->snapshot()->prog->done.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    launcher::Canvas canvas;
    canvas.resize(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    const bool full = st.range(2) == 0;
    for (auto _ : st) {
      u->tick++;
      // A frame that differs from the last (an unseen pointer moves), so Draw
      // paints it: in full, as the first frame in a window is, or over the last
      // one, as the window goes on (the stars of one tick moved).
      u->mx = -1 - (u->tick & 1);
      if (full) canvas.repaintAll();
      u->Draw(canvas);
      canvas.pixels();
    }
    done = true;
  }
  srv.stop();
  serving.join();
}

BENCHMARK(BM_VerifyManifest4MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Baseline_OpensslSha512_4MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BuildIDOf1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline_OpensslSha256_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Install1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline_CurlOpensslSync_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResumeSecondHalf1GiB)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResumeSecondHalf1GiB)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyCached1GiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RepairOneBlockOf1GiB)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RepairOneBlockOf1GiB)->Arg(k100Mbit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Install1GiBAt100Mbit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlayGateUnchanged1GiB)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_UnsealInPlace1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline_OpensslDecrypt1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnlockPreload1GiB)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_Install512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DrawBusiestFrame)
    ->Args({900, 600, 0})
    ->Args({1800, 1200, 0})
    ->Args({900, 600, 1})
    ->Args({1800, 1200, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);

// Collects each benchmark's real time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms, cpu;  // real and CPU time, in milliseconds
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const double unit = r.time_unit == benchmark::kMicrosecond  ? 1e-3
                          : r.time_unit == benchmark::kNanosecond ? 1e-6
                                                                  : 1;
      ms[r.benchmark_name()] = r.GetAdjustedRealTime() * unit;
      cpu[r.benchmark_name()] = r.GetAdjustedCPUTime() * unit;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Peak resident memory (KiB) of a child that installs `mib` MiB.
long installRSS(const char* self, int mib) {
  const std::string arg = "--install-rss=" + std::to_string(mib);
  char* av[] = {const_cast<char*>(self), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, self, nullptr, nullptr, av, environ) != 0) return -1;
  int ws;
  struct rusage ru;
  ::wait4(pid, &ws, 0, &ru);
  return ru.ru_maxrss;
}

// Peak anonymous memory (KiB) of this process while `work` runs, sampled.
long peakAnonKiB(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::thread sampler([&] {
    while (!done) {
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:")) peak = std::max(peak.load(), std::atol(line.c_str() + 8));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  done = true;
  sampler.join();
  return peak;
}

// The signed manifests of about 4 MiB whose decoding the memory figure measures:
// release notes in every build, or many builds of short fields only (the shape
// that costs the most memory per byte).
void writeManifestShapes() {
  const std::string key = workDir() + "/shape-key.pem";
  ::unlink(key.c_str());
  const std::string pub = publish::keygen(key).value();
  for (const bool notes : {true, false}) {
    netwire::Manifest man;
    man.Schema = 1;
    man.Generated = "2026-12-15T03:04:05Z";
    while (netwire::EncodeManifest(man).size() < (4u << 20) - 4096) {
      netwire::Build b;
      b.Version = "1." + std::to_string(man.Builds.size());
      b.Build = "0123456789abcdef";
      b.SHA256 = std::string(64, 'a');
      b.Size = 123456789;
      b.URL = "builds/" + b.Version;
      if (notes) {
        b.Short = "a short summary of the build";
        b.Notes = std::string(300, 'n');
        b.Sections = {netwire::Section{"Fixes", {"- one fix", "- another fix"}}};
      }
      man.Builds.push_back(std::move(b));
    }
    const std::string raw = netwire::EncodeManifest(man),
                      name = workDir() + (notes ? "/notes" : "/short");
    for (const auto& [path, data] : {std::pair{name + ".json", raw},
                                     {name + ".sig", publish::signWith(key, raw).value()},
                                     {name + ".pub", pub}}) {
      std::ofstream(path, std::ios::binary) << data;
    }
  }
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// In a fresh child: how much the resident set grows at its peak while the
// manifest `name` is verified and decoded, in KiB.
int manifestGrowth(const std::string& name) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string raw = slurp(name + ".json"), sig = slurp(name + ".sig"),
                    pub = slurp(name + ".pub");
  // The peak is counted afresh from here (clear_refs 5 resets VmHWM).
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKiB("VmRSS:");
  auto m = netwire::VerifyManifest(raw, sig, pub);
  const long peak = statusKiB("VmHWM:");
  if (!m) return 1;
  std::printf("%ld %zu\n", peak - before, raw.size());
  return 0;
}

// bench/patch-bench's helper: rebuilds OUT from OLD and PATCH as the launcher does
// and prints the time taken and the peak anonymous memory.
int applyPatchTimed(const std::string& old, const std::string& patch, const std::string& out,
                    int64_t size) {
  auto fd = platform::openFile(out, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (!fd) return 1;
  base::Status st;
  const auto t0 = std::chrono::steady_clock::now();
  const long anon =
      peakAnonKiB([&] { st = launcher::applyPatch(old, patch, *fd, out, size, [](int64_t) {}); });
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("%.0f ms, peak anonymous memory %ld KiB\n", ms, anon);
  return 0;
}

// The connections that a check and an install open to one server, counted at a
// local server by the client ports its requests come from, beside the requests
// they send: the launcher sent each on a connection of its own before, so the
// requests are also what it opened then.
void connectionFigures() {
  ::setenv("LOCALAPPDATA", (workDir() + "/connections").c_str(), 1);
  const std::string key = workDir() + "/connections-key.pem";
  ::unlink(key.c_str());
  const std::string pub = publish::keygen(key).value();
  std::string game(64 << 20, 'g');
  game.replace(0, 10, "#!/bin/sh\n");
  netwire::Sha256 gameHash;
  gameHash.update(game.data(), game.size());
  const std::string sha = gameHash.hex().value();
  const std::string raw =
      R"({"schema":1,"latest":"1.0","builds":[{"version":"1.0","url":"game.bin","sha256":")" + sha +
      R"(","size":)" + std::to_string(game.size()) + "}]}";
  const std::string sig = publish::signWith(key, raw).value(),
                    stale = publish::signWith(key, raw + " ").value();
  std::mutex mu;
  std::set<int> ports;
  int requests = 0;
  // A cache that hands out an old signature until asked at a fresh address.
  std::atomic<bool> staleCache{false};
  httplib::Server srv;
  srv.set_keep_alive_max_count(1000);
  srv.set_keep_alive_timeout(1);
  srv.Get("/m/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    ++requests;
    const std::string name = req.matches[1].str();
    if (name == "manifest.json") {
      res.set_content(raw, "application/json");
    } else if (name == "manifest.json.sig") {
      res.set_content(staleCache && !req.has_param("fresh") ? stale : sig,
                      "application/octet-stream");
    } else if (name == "game.bin") {
      res.set_content(game, "application/octet-stream");
    } else {
      res.status = 404;
    }
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/m/manifest.json";
  const launcher::Settings opts = launcher::settingsOf(netwire::KeyList::Parse(pub).value(), 0);
  auto count = [&](const char* what, const std::function<bool()>& work) {
    {
      std::lock_guard lock(mu);
      ports.clear();
      requests = 0;
    }
    const bool ok = work();
    std::lock_guard lock(mu);
    std::printf("%-58s %s%zu for %d requests (before: %d)\n", what, ok ? "" : "FAILED ",
                ports.size(), requests, requests);
  };
  count("connections per check (manifest, signature)",
        [&] { return fetchManifest(url, opts).has_value(); });
  count("connections per check asked again past a stale cache", [&] {
    staleCache = true;
    const bool ok = fetchManifest(url, opts).has_value();
    staleCache = false;
    return ok;
  });
  count("connections per check and the install of its build", [&] {
    auto m = fetchManifest(url, opts);
    if (!m) return false;
    launcher::progress p;
    launcher::install(url, m->manifest.Builds.at(0), p, launcher::settingsOf({}, 0));
    return p.ok.load();
  });
  srv.stop();
  thread.join();
}

// In a fresh child: a window's screen on a signed 4 MiB manifest whose second
// build has a million lines of notes. Prints the peak memory growth (KiB) from
// the screen idle with the other row selected to the giant row shown, the
// first frame's time (the layout) and a frame's time after it (ms).
int giantNotes() {
  ::setenv("LOCALAPPDATA", (workDir() + "/giant-" + std::to_string(::getpid())).c_str(), 1);
  // Written compactly, as a maker's own tool may: four bytes a line.
  std::string raw =
      R"({"schema":1,"latest":"2.0","builds":[{"version":"2.0","short":"a million lines of notes",)"
      R"("sections":[{"heading":"Changes","lines":[)";
  const std::string tail = R"("x"]}]},{"version":"1.0","short":"a build with short notes"}]})";
  size_t lines = 1;
  while (raw.size() + tail.size() + 4 <= (4u << 20)) {
    raw += "\"x\",";
    ++lines;
  }
  raw += tail;
  const std::string key = workDir() + "/giant-key.pem";
  ::unlink(key.c_str());
  const std::string pub = publish::keygen(key).value(), sig = publish::signWith(key, raw).value();
  httplib::Server srv;
  srv.Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(raw, "text/plain");
  });
  srv.Get("/manifest.json.sig", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sig, "text/plain");
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { srv.listen_after_bind(); });
  launcher::UiOptions o;
  o.settings = launcher::settingsOf(netwire::KeyList::Parse(pub).value(), 0);
  auto u = launcher::newUI("http://127.0.0.1:" + std::to_string(port) + "/manifest.json", false, o);
  while (u->snapshot()->loading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (u->snapshot()->rows.size() != 2) return 1;
  launcher::Canvas canvas;
  canvas.resize(900, 600);
  auto frame = [&] {
    u->tick++;
    const auto t0 = std::chrono::steady_clock::now();
    u->Draw(canvas);
    canvas.pixels();  // painted, as the window has it painted to show it
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  u->sel = 1;  // idle: the small build's notes
  for (int i = 0; i < 10; ++i) frame();
  std::ofstream("/proc/self/clear_refs") << "5";
  const long idle = statusKiB("VmRSS:");
  u->sel = 0;
  const double first = frame();
  double later = 0;
  for (int i = 0; i < 100; ++i) later += frame() / 100;
  const long peak = statusKiB("VmHWM:");
  std::printf("%ld %.1f %.3f %zu\n", peak - idle, first, later, lines);
  std::fflush(stdout);
  std::_Exit(0);
}

// A figure of /proc/PID/FILE: the number after `field` on its line, or -1.
long procField(int pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// CPU time (user and system, in clock ticks) that process `pid` has used.
long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const size_t end = all.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(all.substr(end + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) stime = std::atol(f.c_str());
  }
  return utime + stime;
}

// The process whose command line is the launcher's waiting mode for a game of
// the data folder `data` (its environment names it); 0 when none.
int waitingProcess(const std::string& data) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(e.path() / "cmdline"), env(e.path() / "environ");
    const std::string args((std::istreambuf_iterator<char>(cmd)), {}),
        vars((std::istreambuf_iterator<char>(env)), {});
    if (args.find(launcher::kWaitMode) != std::string::npos &&
        vars.find("LOCALAPPDATA=" + data + '\0') != std::string::npos) {
      return std::atoi(name.c_str());
    }
  }
  return 0;
}

// Private_Dirty (KiB) of the launcher's own -list start: its output goes into a
// pipe already full, so that it stays at its last write while it is measured.
long listPrivateKiB(const std::string& exe) {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK) != 0) return -1;
  const std::string fill(4096, 'x');
  while (::write(fds[1], fill.data(), fill.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* av[] = {exe.c_str(), "-list", nullptr};
  pid_t pid;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, const_cast<char**>(av), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) return -1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long kib = procField(pid, "smaps_rollup", "Private_Dirty:");
  char buf[65536];
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return kib;
}

// The game's waiting process beside a game that writes nothing for `seconds`:
// how often it woke and the CPU it used meanwhile, and its private memory
// against the launcher's own -list start.
void waitingFigures(const char* self, int seconds) {
  const std::string data = workDir() + "/afterplay",
                    exe =
                        (std::filesystem::path(self).parent_path() / "ambrevast-launcher").string();
  std::filesystem::create_directories(data + "/AMBREVAST/versions/1.0");
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  std::filesystem::permissions(data + "/AMBREVAST", std::filesystem::perms::owner_all);
  const std::string game = data + "/AMBREVAST/versions/1.0/ambrevast";
  std::ofstream(game) << "#!/bin/sh\nexec sleep " << seconds + 5 << "\n";
  std::filesystem::permissions(game, std::filesystem::perms::owner_all);
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  const char* av[] = {exe.c_str(), "-play", "1.0", nullptr};
  pid_t pid;
  int ws = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(av), environ) != 0 ||
      ::waitpid(pid, &ws, 0) != pid || ws != 0) {
    std::printf("waiting process: -play failed\n");
    return;
  }
  const int waiter = waitingProcess(data);
  if (waiter == 0) {
    std::printf("waiting process: not found\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto wakeups = [&] {
    return procField(waiter, "status", "voluntary_ctxt_switches:") +
           procField(waiter, "status", "nonvoluntary_ctxt_switches:");
  };
  const long w0 = wakeups(), c0 = cpuTicks(waiter);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long w1 = wakeups(), c1 = cpuTicks(waiter);
  const long priv = procField(waiter, "smaps_rollup", "Private_Dirty:"), list = listPrivateKiB(exe);
  // The game ends (it is the waiting process's one child); its waiting process
  // then ends by itself.
  std::ifstream children("/proc/" + std::to_string(waiter) + "/task/" + std::to_string(waiter) +
                         "/children");
  for (int child; children >> child;) ::kill(child, SIGKILL);
  while (::kill(waiter, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("%-58s %ld wake-ups, %ld ms CPU (goal 0 and 0)\n",
              ("waiting process beside a silent game, " + std::to_string(seconds) + " s").c_str(),
              w1 - w0, (c1 - c0) * 1000 / ::sysconf(_SC_CLK_TCK));
  std::printf("%-58s %ld KiB; -list %ld KiB (goal <= 3072 and <= -list)\n",
              "waiting process: Private_Dirty", priv, list);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--giant-notes") == 0) return giantNotes();
  if (argc == 3 && std::strcmp(argv[1], "--manifest-growth") == 0) return manifestGrowth(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "--apply-patch") == 0) {
    return applyPatchTimed(argv[2], argv[3], argv[4], std::atoll(argv[5]));
  }
  if (argc == 2 && std::strncmp(argv[1], "--install-rss=", 14) == 0) {
    const int mib = std::atoi(argv[1] + 14);
    const std::string name = "rss" + std::to_string(mib);
    bigFile(name, static_cast<size_t>(mib) << 20);
    ::setenv("LOCALAPPDATA", (workDir() + "/rssdata").c_str(), 1);
    const netwire::Build b = buildFor(name);
    launcher::progress p;
    launcher::install(server().url("x/manifest.json"), b, p, launcher::settingsOf({}, 0));
    std::_Exit(p.ok.load() ? 0 : 1);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto ratio = [&](const char* a, const char* b, const char* what) {
    if (rep.ms.contains(a) && rep.ms.contains(b)) {
      std::printf("%-58s %.2f (%.1f ms vs %.1f ms)\n", what, rep.ms[a] / rep.ms[b], rep.ms[a],
                  rep.ms[b]);
    }
  };
  std::printf("\nratios (ours / baseline; lower is better)\n");
  ratio("BM_VerifyManifest4MiB/min_time:2.000", "BM_Baseline_OpensslSha512_4MiB/min_time:2.000",
        "VerifyManifest 4 MiB / openssl dgst -sha512 (goal <= 4)");
  ratio("BM_BuildIDOf1GiB/iterations:3", "BM_Baseline_OpensslSha256_1GiB/iterations:3",
        "BuildIDOf 1 GiB / openssl dgst -sha256 (goal <= 1.11)");
  ratio("BM_Install1GiB/iterations:3", "BM_Baseline_CurlOpensslSync_1GiB/iterations:3",
        "install 1 GiB / curl -o + openssl dgst -sha256 + sync (goal <= 1)");
  ratio("BM_ResumeSecondHalf1GiB/1/iterations:3", "BM_Install512MiB/iterations:3",
        "resume of 1 GiB after half / fresh install of 512 MiB (goal <= 1.1)");
  ratio("BM_ResumeSecondHalf1GiB/0/iterations:3", "BM_Install512MiB/iterations:3",
        "the same, the kept half hashed again (as before)");
  ratio("BM_VerifyCached1GiB/iterations:5", "BM_Baseline_OpensslSha256_1GiB/iterations:3",
        "check of a cached 1 GiB build / openssl dgst -sha256 (goal <= 0.6)");
  ratio("BM_RepairOneBlockOf1GiB/0/iterations:3", "BM_Install1GiB/iterations:3",
        "repair of one 4 MiB block of 1 GiB / fresh install, loopback (goal <= 0.3)");
  ratio(("BM_RepairOneBlockOf1GiB/" + std::to_string(k100Mbit) + "/iterations:1").c_str(),
        "BM_Install1GiBAt100Mbit/iterations:1", "the same at 100 Mbit/s (goal <= 0.1)");
  ratio("BM_UnsealInPlace1GiB/iterations:3", "BM_Baseline_OpensslDecrypt1GiB/iterations:3",
        "unseal of 1 GiB in place / openssl enc -d to a new file (goal <= 1.2)");
  if (rep.ms.contains("BM_UnlockPreload1GiB/iterations:200")) {
    std::printf("%-58s %.3f ms, no byte of the build read (goal < 10 ms)\n",
                "unlock of an unsealed 1 GiB preload",
                rep.ms["BM_UnlockPreload1GiB/iterations:200"]);
  }
  if (rep.ms.contains("BM_PlayGateUnchanged1GiB/min_time:1.000")) {
    std::printf("%-58s %.3f ms, no byte of the build read\n",
                "PLAY of an unchanged 1 GiB build: the check before it",
                rep.ms["BM_PlayGateUnchanged1GiB/min_time:1.000"]);
  }
  for (const auto& [size, goal] : {std::pair{"900/600", "1"}, {"1800/1200", "1.5"}}) {
    for (const auto& [how, arg] : {std::pair{"in full", "0"}, {"over the last frame", "1"}}) {
      const std::string name =
          std::string("BM_DrawBusiestFrame/") + size + "/" + arg + "/min_time:2.000";
      if (rep.ms.contains(name)) {
        std::printf("%-58s %.3f ms, CPU %.3f ms (goal < %s ms)\n",
                    (std::string("Draw, busiest frame at ") + size + ", " + how).c_str(),
                    rep.ms[name], rep.cpu[name], goal);
      }
    }
  }
  if (benchmark::GetBenchmarkFilter().empty() || benchmark::GetBenchmarkFilter() == "all" ||
      benchmark::GetBenchmarkFilter() == ".") {
    const long small = installRSS(argv[0], 64), big = installRSS(argv[0], 1024);
    std::printf("%-58s %ld KiB vs %ld KiB: growth %ld KiB (goal < 1024)\n",
                "peak RSS of install, 64 MiB vs 1 GiB", small, big, big - small);
  }
  if (benchmark::GetBenchmarkFilter().empty() || benchmark::GetBenchmarkFilter() == "all" ||
      benchmark::GetBenchmarkFilter() == "." || benchmark::GetBenchmarkFilter() == "connections") {
    connectionFigures();
  }
  if (benchmark::GetBenchmarkFilter().empty() || benchmark::GetBenchmarkFilter() == "all" ||
      benchmark::GetBenchmarkFilter() == "." || benchmark::GetBenchmarkFilter() == "memory") {
    FILE* out = ::popen((std::string(argv[0]) + " --giant-notes").c_str(), "r");
    long kib = -1, lines = 0;
    double first = 0, later = 0;
    if (out && std::fscanf(out, "%ld %lf %lf %ld", &kib, &first, &later, &lines) != 4) kib = -1;
    if (out) ::pclose(out);
    std::printf(
        "%-58s %ld KiB above idle (goal <= 65536); first frame %.1f ms, then %.3f ms a frame\n",
        ("giant notes: a 4 MiB manifest, " + std::to_string(lines) + " note lines").c_str(), kib,
        first, later);
    writeManifestShapes();
    for (const char* shape : {"notes", "short"}) {
      const std::string cmd =
          std::string(argv[0]) + " --manifest-growth '" + workDir() + "/" + shape + "'";
      FILE* out = ::popen(cmd.c_str(), "r");
      long kib = -1, bytes = 0;
      if (out && std::fscanf(out, "%ld %ld", &kib, &bytes) != 2) kib = -1;
      if (out) ::pclose(out);
      std::printf(
          "%-58s %ld KiB, %.1f times its size (goal <= 8)\n",
          (std::string("peak RSS growth verifying a 4 MiB manifest, ") + shape + " builds").c_str(),
          kib, bytes > 0 ? kib * 1024.0 / static_cast<double>(bytes) : 0.0);
    }
  }
  if (benchmark::GetBenchmarkFilter().empty() || benchmark::GetBenchmarkFilter() == "all" ||
      benchmark::GetBenchmarkFilter() == "." || benchmark::GetBenchmarkFilter() == "afterplay") {
    waitingFigures(argv[0], 60);
  }
  std::string cleanup = "rm -rf '" + workDir() + "'";
  if (std::system(cleanup.c_str()) != 0) return 1;
  std::fflush(stdout);
  std::_Exit(0);
}
