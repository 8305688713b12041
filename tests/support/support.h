#pragma once
// Helpers shared by the tests: temporary directories, scoped environment
// variables, files, polling with a deadline, and running a program to its end.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR (/tmp when unset), removed with everything in
// it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points LOCALAPPDATA at a temporary data root for the test's lifetime; the
// launcher's data directory is then root()/AMBREVAST.
class DataRoot {
 public:
  DataRoot();
  const std::string& base() const { return tmp_.path(); }
  std::string data() const { return tmp_.path() + "/AMBREVAST"; }

 private:
  TempDir tmp_;
  ScopedEnv local_, app_;
};

void writeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
void makeDirs(const std::string& path);

// Polls `cond` until it is true or `limit` passes; returns its last answer.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs `argv` with `env` (full environment; empty map means the test's own),
// stdin on /dev/null, in `cwd` (empty: the test's), and waits for its end.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {}, const std::string& cwd = "");

// A program running beside the test, its output going to files. Killed on
// destruction if it still runs.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits up to `limit` for the end; returns the exit status (128 + signal), or
  // nullopt if it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  int pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  std::optional<int> status_;
};

// Path of a built program in the build's bin directory.
std::string binPath(const std::string& name);

// `n` pseudo-random bytes, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

// The SHA-256 of `data` as 64 lowercase hex digits.
std::string sha256Hex(const std::string& data);

// The bytes of the smallest ELF file that carries a launcher's key note with
// `keys` (hex keys separated by commas): what the publisher and a running
// launcher read to tell which keys a launcher build trusts.
std::string elfWithKeys(const std::string& keys);

// The end-to-end key pair of this build tree: the private key file, and the public
// key that ambrevast-launcher-e2e has built in.
std::string e2eKeyFile();
std::string e2ePublicKey();

// Path of a file in the tests' data directory.
std::string dataPath(const std::string& name);

// The test's environment as a map, to be changed and passed to run().
std::map<std::string, std::string> currentEnv();

}  // namespace testing_support
