#include "launcher/session/task.h"

namespace launcher {

Task::~Task() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Task::start(std::function<void(const std::atomic<bool>& stop)> work, Flag flag) {
  // The work before has ended (the session starts a task only then); its thread
  // may still be on its way out.
  if (thread_.joinable()) thread_.join();
  flag_ = flag ? std::move(flag) : std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([work = std::move(work), f = flag_] { work(*f); });
}

void Task::stop() { flag_->store(true); }

}  // namespace launcher
