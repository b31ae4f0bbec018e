#pragma once
// Memory counters of the server process for the statistics block, read from
// the kernel's status file of the process.
#include <cstdint>

namespace quorvel {

// Private bytes: the process's own anonymous memory, resident or swapped
// out (RssAnon + VmSwap). Linux commits memory only when it is touched, so
// this is what the process has really claimed. 0 when it cannot be read.
std::uint64_t GetProcessPrivateBytes();
// Working set: the resident set (VmRSS). 0 when it cannot be read.
std::uint64_t GetProcessWorkingSet();

// The value of a "Name:   <n> kB" line of a status file, in bytes; 0 when
// the file cannot be read or has no such line.
std::uint64_t ReadProcessStatusCounter(const char* statusPath, const char* name);

}  // namespace quorvel
