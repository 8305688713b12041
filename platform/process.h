#pragma once
// Starting other programs (the game, its waiting process, the replaced launcher)
// and, for the waiting process, the pipe it reads the game's output from and the
// game's end.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace platform {

// How a process is started beyond its program, arguments and working directory.
// Every signal starts at its default and none is blocked, except that a SIGPIPE
// this process ignores stays ignored (see ignoreBrokenPipe).
struct SpawnOptions {
  // Standard output and error go to this descriptor; -1: /dev/null. Standard
  // input is always /dev/null.
  int output = -1;
  // Handed to the child as descriptor 3 (kPassedFd); -1: none. No other
  // descriptor of ours reaches the child.
  int passOn = -1;
  // A session of its own (no controlling terminal, its own process group): a
  // hang-up or Ctrl+C meant for this process's terminal does not reach it.
  bool newSession = false;
  // A process group of its own: a signal sent to this process's group does not
  // reach it.
  bool newGroup = false;
};

// The descriptor a child started with SpawnOptions::passOn finds it at.
inline constexpr int kPassedFd = 3;

// Starts `exe` with `args` (args[0] is the program name the child sees) in the
// working directory `dir` ("" keeps this process's) with this process's
// environment, as `opts` says; does not wait for it. Returns its process id; an
// error when it could not be started (its program missing or not executable).
base::Result<int> spawnProcess(const std::string& exe, const std::vector<std::string>& args,
                               const std::string& dir, const SpawnOptions& opts);

// Starts `exe` with `args` in the working directory `dir`, standard streams on
// /dev/null and no other descriptor of ours (sockets, files, the display
// connection stay here); does not wait for it. `exe` and `dir` are taken as they
// are, so a relative one must already be absolute where it matters.
base::Status startProcess(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir);

// Returns a pipe (read end, write end), both ends closed on exec.
base::Result<std::pair<Fd, Fd>> makePipe();

// Reads up to `n` bytes from a pipe, blocking until some come; 0 means every
// writer has closed it. nullopt when a caught signal (a child's end, see
// interruptOnChildEnd) cut the wait short.
base::Result<std::optional<size_t>> readPipe(const Fd& fd, char* buf, size_t n,
                                             std::string_view path);

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
  int status = 0;  // 0 to 255, when it exited
  int signal = 0;  // the signal's number when one ended it, else 0
  bool operator==(const ChildEnd&) const = default;
};

// Makes the end of any child of this process cut short a blocking readPipe
// (SIGCHLD caught, without restarting the call), so that a process reading a
// child's output learns of its end at once, even while others (its own
// children) keep the pipe open. For a single-threaded process.
base::Status interruptOnChildEnd();

// Returns how the child `pid` ended, reaping it: waits for its end when `wait`,
// else nullopt while it runs.
base::Result<std::optional<ChildEnd>> reapChild(int pid, bool wait);

// Ignores SIGPIPE in this process, and so in the programs it starts: a write to a
// pipe whose reader is gone then fails (EPIPE) instead of ending the writer.
void ignoreBrokenPipe();

// Returns the name of signal `sig` ("SIGSEGV", "SIGABRT"), or "signal N" for a
// number the system has no name for.
std::string signalName(int sig);

// Gives the memory this process has freed back to the system, as far as the
// allocator can: for a process that will sleep long after its start-up work.
void returnFreedMemory();

// Keeps the arguments `main` received, for a restart with exactly the same ones.
void keepArguments(int argc, char** argv);

// The arguments kept by keepArguments, after the program name; an error when they
// were never kept.
base::Result<std::vector<std::string>> keptArguments();

}  // namespace platform
