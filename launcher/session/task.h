#pragma once
// One piece of background work on a thread of its own that can be asked to stop,
// joined before the next work starts and when the task is destroyed; a process
// that ends at once (std::_Exit) joins none and leaves it where it is. The one
// rule for pausing and cancelling: asking a task to stop sets its flag; whatever
// it downloads watches that flag and ends within a second, keeping what it wrote
// (so a stopped install is a paused one).

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace launcher {

class Task {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  Task() = default;
  // Asks the work to stop and waits for it.
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Runs `work` on a new thread with the flag it watches: `flag` when given (an
  // install's own, in its progress record), else a fresh one. The work started
  // before must have ended.
  void start(std::function<void(const std::atomic<bool>& stop)> work, Flag flag = nullptr);
  // Asks the running work to stop; it ends within a second. Called on the thread
  // that starts the task.
  void stop();

 private:
  Flag flag_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace launcher
