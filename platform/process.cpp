#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>

#include <memory>
#include <optional>

extern char** environ;

namespace platform {

namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  int rc;
  FileActions() : rc(::posix_spawn_file_actions_init(&fa)) {}
  ~FileActions() {
    if (rc == 0) ::posix_spawn_file_actions_destroy(&fa);
  }
};

// The first failing action's error number, or 0.
int addActions(posix_spawn_file_actions_t* fa, const std::string& dir) {
  const int flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (int rc = ::posix_spawn_file_actions_addopen(fa, fd, "/dev/null", flags[fd], 0); rc != 0)
      return rc;
  }
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3); rc != 0) return rc;
  return ::posix_spawn_file_actions_addchdir_np(fa, dir.c_str());
}

std::optional<std::vector<std::string>> kept;

}  // namespace

base::Status startProcess(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir) {
  FileActions actions;
  int rc = actions.rc;
  if (rc == 0) rc = addActions(&actions.fa, dir);
  if (rc != 0) return std::unexpected(base::SysError("fork/exec", exe, rc));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  rc = ::posix_spawn(&pid, exe.c_str(), &actions.fa, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(base::SysError("fork/exec", exe, rc));
  return {};
}

void keepArguments(int argc, char** argv) {
  kept.emplace();
  for (int i = 1; i < argc; ++i) kept->emplace_back(argv[i]);
}

base::Result<std::vector<std::string>> keptArguments() {
  if (!kept) return base::Fail("the launcher's arguments were not kept");
  return *kept;
}

}  // namespace platform
