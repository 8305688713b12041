#pragma once
// A mutex that clang's thread-safety analysis understands, so that every field
// marked GUARDED_BY is checked at compile time to be touched only under its lock,
// and a condition variable to wait on it. Other compilers see a plain std::mutex.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define AMBREVAST_TSA(x) __attribute__((x))
#else
#define AMBREVAST_TSA(x)
#endif

#define CAPABILITY(x) AMBREVAST_TSA(capability(x))
#define SCOPED_CAPABILITY AMBREVAST_TSA(scoped_lockable)
#define GUARDED_BY(x) AMBREVAST_TSA(guarded_by(x))
#define REQUIRES(...) AMBREVAST_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) AMBREVAST_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) AMBREVAST_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) AMBREVAST_TSA(release_capability(__VA_ARGS__))
// For a lock taken in one callback and given up in another (a library's lock hooks).
#define NO_THREAD_SAFETY_ANALYSIS AMBREVAST_TSA(no_thread_safety_analysis)

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// Waits on a Mutex's condition. A wait gives the mutex up while it sleeps and
// holds it again when it returns; callers loop on their condition (written in
// the caller, where the analysis sees the lock held).
class CondVar {
 public:
  void wait(Mutex& m) REQUIRES(m) { cv_.wait(m); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace platform
