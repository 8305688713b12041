/*
 * Implements the helpers that tests build on: scratch folders, environment overrides, file access,
 * child processes and a hand-built ELF image. Scoped objects undo their change in the destructor,
 * so the order in which they are declared matters. run() and Child both start programs through
 * spawn(): run() drains two pipes until the program ends, while Child sends output to files that
 * can be read as it goes. Environment overrides change this process itself, and a program started
 * with an empty map inherits them. Setup steps that fail mostly throw std::runtime_error.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "netwire/build/sha256.h"
#include "platform/file.h"
#include "platform/path.h"

extern char** environ;

// What the leak checker of the sanitizer builds must not report. fontconfig keeps
// the parts of its patterns as offsets from the pattern, which the checker cannot
// follow: the configuration the shaping module loads once, and the built-in font
// it adds to it, look lost though they are held until the process ends. (Named
// by the library: its frames are all the checker's quick unwinding sees of it.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace testing_support {

TempDir::TempDir() {
  // TMPDIR as every other program reads it: where the machine wants scratch
  // files (a bigger disk, a per-job folder), /tmp when it says nothing.
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  std::string tmpl = dir + "/ambrevast-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer; tmpl
  // holds the real name afterwards.
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("cannot make a test folder in " + dir + ": " + std::strerror(errno));
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Tests make directories unwritable on purpose; give the rights back first.
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate the pointer getenv returned. An empty
  // old_ means the variable was unset, which differs from set to "".
  if (const char* o = std::getenv(name_.c_str())) old_ = o;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// tmp_ is declared before local_, so the folder exists when its path is put in the variable, and
// the variables are restored before the folder is removed.
DataRoot::DataRoot() : local_("LOCALAPPDATA", tmp_.path()), app_("APPDATA", std::nullopt) {}

// Unlinking first gives the path a new inode, so other hard links, or a program still running from
// the old file, keep their content. The closing fchmod sets the exact mode, since open applies the
// umask: 0666 under umask 022 would end up 0644.
void writeFile(const std::string& path, const std::string& data, unsigned mode) {
  makeDirs(platform::dirName(path));
  ::unlink(path.c_str());
  auto fd = platform::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) throw std::runtime_error(fd.error().text());
  if (auto st = platform::writeAll(*fd, data, path); !st)
    throw std::runtime_error(st.error().text());
  ::fchmod(fd->get(), mode);
}

// A file that cannot be opened reads as "", the same as an empty one; use exists() to tell them
// apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) {
  if (auto s = platform::mkdirAll(path, 0755); !s) throw std::runtime_error(s.error().text());
}

// `cond` runs repeatedly and must tolerate that. The check after the loop catches a change during
// the last sleep, and means even a zero limit asks once.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

namespace {

// Reads until end of file, which on a pipe comes only when every copy of the write end is closed.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Starts `argv` with `env` (empty: the test's own), stdin on /dev/null and the
// file actions that `more` adds; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::function<void(posix_spawn_file_actions_t&)>& more) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  more(fa);
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  // Two passes: pointers are taken only once envs is complete, because a push_back that
  // reallocates would leave earlier ones dangling.
  std::vector<std::string> envs;
  std::vector<char*> ev;
  char** envp = environ;
  if (!env.empty()) {
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    envp = ev.data();
  }
  pid_t pid;
  // argv[0] is used as a path, with no search of PATH. posix_spawn returns the error number
  // instead of setting errno, hence strerror(rc).
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, av.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& cwd) {
  int outp[2], errp[2];
  // Close-on-exec keeps the original pipe ends out of the child; dup2 clears the flag on the
  // copies at 1 and 2, which are all it needs.
  if (::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, env, [&](posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  });
  ::close(outp[1]);
  ::close(errp[1]);
  RunResult r;
  // Both pipes must be drained at once: a child blocked on a full stderr pipe would never close
  // stdout, and reading one after the other would hang.
  std::thread errReader([&] { r.err = drain(errp[0]); });
  r.out = drain(outp[0]);
  errReader.join();
  ::close(outp[0]);
  ::close(errp[0]);
  int ws;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  // The shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

// Files instead of pipes let the program write any amount with nobody reading.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  const std::string out = dir_ / "out", err = dir_ / "err";
  pid_ = spawn(argv, env, [&](posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  });
}

Child::~Child() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed process, so no zombie stays behind; dir_ is removed only after this body
    // ends.
    wait(std::chrono::seconds(10));
  }
}

// The status is kept because a process can be reaped only once; later calls answer from status_. A
// limit of 0 polls once without sleeping.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int ws;
    pid_t got = ::waitpid(pid_, &ws, WNOHANG);
    if (got == pid_) {
      status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::running() { return !wait(std::chrono::milliseconds(0)); }

std::string Child::out() const { return readFile(dir_ / "out"); }
std::string Child::err() const { return readFile(dir_ / "err"); }

std::string binPath(const std::string& name) { return std::string(AMBREVAST_BIN_DIR) + "/" + name; }

// The standard fixes mt19937's sequence, so a seed gives the same bytes with any library; each
// draw supplies one byte, its lowest.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string sha256Hex(const std::string& data) {
  netwire::Sha256 h;
  h.update(data.data(), data.size());
  return *h.hex();
}

std::string e2eKeyFile() { return std::string(AMBREVAST_E2E_DIR) + "/key.pem"; }
std::string e2ePublicKey() { return AMBREVAST_E2E_PUB; }

std::string dataPath(const std::string& name) {
  return std::string(AMBREVAST_TESTDATA_DIR) + "/" + name;
}

std::map<std::string, std::string> currentEnv() {
  std::map<std::string, std::string> m;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    auto eq = s.find('=');
    // Splits at the first '=' only, so "A=b=c" maps A to "b=c".
    if (eq != std::string::npos) m[s.substr(0, eq)] = s.substr(eq + 1);
  }
  return m;
}

}  // namespace testing_support

namespace testing_support {

std::string elfWithKeys(const std::string& keys) {
  // Little-endian encoding, lowest byte first: le(62, 2) gives 3e 00.
  auto le = [](uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  // Adds one to four NULs, so the text is always terminated and its length a multiple of 4: 64
  // digits become 68 bytes, 129 become 132.
  std::string desc = keys + std::string(4 - keys.size() % 4, '\0');
  // The name size counts "AMBREVAST" and its NUL, 10 bytes; the padding to 12 is not counted.
  const std::string note =
      le(10, 4) + le(desc.size(), 4) + le(1, 4) + std::string("AMBREVAST\0\0\0", 12) + desc;
  // The 64-byte ELF header, then one 56-byte program header, put the note at offset 120.
  const uint64_t phoff = 64, noteAt = phoff + 56;
  // The literal is split after \x7f because the E of ELF is a hex digit and would be read into the
  // escape.
  std::string header = std::string(
                           "\x7f"
                           "ELF\x02\x01\x01",
                           7) +
                       std::string(9, '\0');
  header += le(3, 2) + le(62, 2) + le(1, 4) + le(0, 8) + le(phoff, 8) + le(0, 8) + le(0, 4);
  header += le(64, 2) + le(56, 2) + le(1, 2) + le(64, 2) + le(0, 2) + le(0, 2);
  // A single PT_NOTE segment, through which a reader finds the note; the file has no section
  // headers.
  const std::string segment = le(4, 4) + le(4, 4) + le(noteAt, 8) + le(noteAt, 8) + le(noteAt, 8) +
                              le(note.size(), 8) + le(note.size(), 8) + le(4, 8);
  return header + segment + note;
}

}  // namespace testing_support
