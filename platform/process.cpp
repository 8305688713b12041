/*
 * Starts child processes through posix_spawn and follows them to their end. spawnProcess() gathers
 * descriptor actions and signal settings from the options, then launches; the pid it returns is
 * what reapChild() takes. Once interruptOnChildEnd() has installed its handler, a child's end can
 * break off a blocking readPipe(), which reports that apart from data and end of file. The rest
 * deals with process-wide state: SIGPIPE, the heap and a copy of the command line.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

extern char** environ;

namespace platform {

namespace {

// Keeps the init result in rc, as a constructor cannot return it; only a successful init is
// destroyed.
struct FileActions {
  posix_spawn_file_actions_t fa;
  int rc;
  FileActions() : rc(::posix_spawn_file_actions_init(&fa)) {}
  ~FileActions() {
    if (rc == 0) ::posix_spawn_file_actions_destroy(&fa);
  }
};

struct Attributes {
  posix_spawnattr_t attr;
  int rc;
  Attributes() : rc(::posix_spawnattr_init(&attr)) {}
  ~Attributes() {
    if (rc == 0) ::posix_spawnattr_destroy(&attr);
  }
};

// The first failing action's error number, or 0.
int addActions(posix_spawn_file_actions_t* fa, const std::string& dir, const SpawnOptions& o) {
  if (int rc = ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0); rc != 0)
    return rc;
  // Standard output and standard error both go to o.output, or to /dev/null when it is negative.
  for (int fd = 1; fd < 3; ++fd) {
    const int rc = o.output >= 0
                       ? ::posix_spawn_file_actions_adddup2(fa, o.output, fd)
                       : ::posix_spawn_file_actions_addopen(fa, fd, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return rc;
  }
  if (o.passOn >= 0) {
    if (int rc = ::posix_spawn_file_actions_adddup2(fa, o.passOn, kPassedFd); rc != 0) return rc;
  }
  // The child runs actions in the order added, so closing comes after the copies, whose source
  // descriptors must still be open. With nothing passed on, everything from 3 up is closed.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(fa, o.passOn >= 0 ? kPassedFd + 1 : 3);
      rc != 0)
    return rc;
  // An empty dir leaves the child in the caller's working directory.
  return dir.empty() ? 0 : ::posix_spawn_file_actions_addchdir_np(fa, dir.c_str());
}

// The first failing setting's error number, or 0.
int addAttributes(posix_spawnattr_t* attr, const SpawnOptions& o) {
  // Whatever this thread blocks or a library ignores is none of the child's
  // business; only an ignored SIGPIPE is handed on on purpose.
  sigset_t defaults, none;
  ::sigfillset(&defaults);
  ::sigemptyset(&none);
  struct sigaction pipe {};
  if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_IGN)
    ::sigdelset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (o.newSession) flags |= POSIX_SPAWN_SETSID;
  if (o.newGroup) flags |= POSIX_SPAWN_SETPGROUP;
  if (int rc = ::posix_spawnattr_setsigdefault(attr, &defaults); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attr, &none); rc != 0) return rc;
  // Group 0 makes the child leader of a new group numbered by its own pid; it takes effect only
  // with POSIX_SPAWN_SETPGROUP in the flags.
  if (int rc = ::posix_spawnattr_setpgroup(attr, 0); rc != 0) return rc;
  return ::posix_spawnattr_setflags(attr, flags);
}

// Does nothing, but must be a real handler: a default SIGCHLD interrupts no read, and an ignored
// one would have children reaped by the kernel before waitpid could report their status.
void onChildEnd(int) {}

std::optional<std::vector<std::string>> kept;

}  // namespace

base::Result<int> spawnProcess(const std::string& exe, const std::vector<std::string>& args,
                               const std::string& dir, const SpawnOptions& opts) {
  FileActions actions;
  Attributes attrs;
  int rc = actions.rc != 0 ? actions.rc : attrs.rc;
  if (rc == 0) rc = addActions(&actions.fa, dir, opts);
  if (rc == 0) rc = addAttributes(&attrs.attr, opts);
  if (rc != 0) return std::unexpected(base::SysError("fork/exec", exe, rc));
  // The pointers borrow from args, which outlives the spawn call; the list must end in null.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  rc = ::posix_spawn(&pid, exe.c_str(), &actions.fa, &attrs.attr, argv.data(), environ);
  // The error comes as the return value, not in errno, and pid is not to be used then.
  if (rc != 0) return std::unexpected(base::SysError("fork/exec", exe, rc));
  return static_cast<int>(pid);
}

base::Status startProcess(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir) {
  // Drops the pid, so a caller that needs to reap the child uses spawnProcess() instead.
  auto pid = spawnProcess(exe, args, dir, SpawnOptions{});
  if (!pid) return std::unexpected(pid.error());
  return {};
}

base::Result<std::pair<Fd, Fd>> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::SysError("pipe", "", errno));
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

base::Result<std::optional<size_t>> readPipe(const Fd& fd, char* buf, size_t n,
                                             std::string_view path) {
  const ssize_t got = ::read(fd.get(), buf, n);
  // Three outcomes: a count of bytes, 0 once every write end is closed, and an empty optional when
  // a signal came before any data, so the caller can check on its children and read again.
  if (got >= 0) return std::optional<size_t>(static_cast<size_t>(got));
  if (errno == EINTR) return std::optional<size_t>();
  return std::unexpected(base::SysError("read", path, errno));
}

base::Status interruptOnChildEnd() {
  struct sigaction sa {};
  sa.sa_handler = onChildEnd;
  // No SA_RESTART: the read in progress returns. A child stopped or continued
  // (a debugger, SIGSTOP) is no end and wakes nothing.
  sa.sa_flags = SA_NOCLDSTOP;
  ::sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGCHLD, &sa, nullptr) != 0)
    return std::unexpected(base::SysError("sigaction", "SIGCHLD", errno));
  return {};
}

base::Result<std::optional<ChildEnd>> reapChild(int pid, bool wait) {
  int st = 0;
  pid_t got;
  // The SIGCHLD handler works without SA_RESTART, so another child's end can interrupt a blocking
  // wait; that is retried.
  do {
    got = ::waitpid(pid, &st, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(base::SysError("waitpid", std::to_string(pid), errno));
  // Happens only with WNOHANG: the child is still running.
  if (got == 0) return std::optional<ChildEnd>();
  // An exit with code 3 gives {3, 0}, a death by SIGKILL {0, 9}.
  if (WIFSIGNALED(st)) return std::optional<ChildEnd>(ChildEnd{0, WTERMSIG(st)});
  return std::optional<ChildEnd>(ChildEnd{WEXITSTATUS(st), 0});
}

void ignoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

std::string signalName(int sig) {
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(sig);
}

void returnFreedMemory() { ::malloc_trim(0); }

void keepArguments(int argc, char** argv) {
  kept.emplace();
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < argc; ++i) kept->emplace_back(argv[i]);
}

base::Result<std::vector<std::string>> keptArguments() {
  // Never kept is an error, unlike kept but empty, which returns an empty list.
  if (!kept) return base::Fail("the launcher's arguments were not kept");
  return *kept;
}

}  // namespace platform
