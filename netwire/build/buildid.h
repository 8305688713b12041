#pragma once
// Build ids: the first 16 lowercase hexadecimal digits of the SHA-256 of a file's
// whole content.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {
class Fd;
}

namespace netwire {

inline constexpr size_t BuildIDLen = 16;

// Returns the build id of a file whose SHA-256 is `digest` (hex digits in either
// case): its first BuildIDLen digits in lowercase, or all of a shorter `digest`.
std::string BuildIDOfDigest(std::string_view digest);

// Returns the build id of the file at `path`, streamed in fixed-size chunks; the
// open or read error unchanged on failure.
base::Result<std::string> BuildIDOf(const std::string& path);

// Returns the SHA-256 of the file at `path` as 64 lowercase hex digits, streamed in
// fixed-size chunks; the open or read error unchanged on failure. `hashed`, when
// given, hears the bytes hashed so far after each chunk.
base::Result<std::string> SHA256Of(const std::string& path,
                                   const std::function<void(int64_t hashed)>& hashed = {});

// Returns the SHA-256 of the open file `fd` (named `path` in errors) from its
// start, as 64 lowercase hex digits: the digest of exactly the file that the
// descriptor holds, whatever its name meanwhile names. `hashed` as for SHA256Of.
base::Result<std::string> SHA256OfOpen(const platform::Fd& fd, std::string_view path,
                                       const std::function<void(int64_t hashed)>& hashed = {});

// Returns the running program's build id, computed once per process (concurrent
// first callers wait for the one computation); empty when it cannot be computed.
std::string SelfBuildID();

// Frees what OpenSSL keeps for the process's life once it has been used, so that
// a process that sleeps after its last digest holds none of it. No call of
// netwire's cryptography may follow in the process.
void ReleaseCrypto();

}  // namespace netwire
