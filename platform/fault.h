#pragma once
// Failures on purpose, for tests, in the manner of SQLite's fault simulation:
// once armed, the Nth system call of a chosen kind (a write, a rename, an fsync,
// a read, another call that changes the disk, or any of them) fails with a
// chosen errno, or the process ends right there as if it were killed. A test that runs an operation
// once per call number, until a run meets no fault, has seen every way that operation can fail on
// the disk. Nothing arms it in the product, where each call pays one atomic load.

#include <cstdint>

namespace platform::fault {

// The kinds of call counted: writes (write, pwrite, truncate, a copy), renames,
// fsyncs, reads, and the other calls that change what is on the disk (a file
// made or truncated at its open, a link, a removal, a folder made, a mode set).
// `changes` stands for all of them but reads, `any` for all of them.
enum class Op { write, rename, sync, read, other, changes, any };

struct Plan {
  Op op = Op::any;
  // The call (counted from 1 after arm) that fails.
  int64_t nth = 1;
  // The errno it fails with.
  int err = 5;  // EIO
  // Every later call of the kind fails too (a disk that stays full).
  bool persist = false;
  // Instead of failing, the process ends at that call with kCrashStatus, before
  // the call is made: what a kill at that moment leaves on the disk.
  bool crash = false;
};

// The exit status of a process that a crash plan ended.
inline constexpr int kCrashStatus = 86;

// Starts counting calls afresh under `plan`.
void arm(const Plan& plan);
// Stops failing; the count stays readable.
void disarm();
// The calls of the armed kind counted since arm().
int64_t count();
// Whether a call has failed (or would have ended the process) since arm().
bool fired();

// For the platform's own calls: returns the errno that a call of kind `op` must
// fail with now, or 0 to make it.
int check(Op op);

}  // namespace platform::fault
