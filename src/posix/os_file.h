#pragma once
// File status, size and whole-file locks on run-time file descriptors.
#include <sys/stat.h>
#include <sys/types.h>

namespace quorvel {

// fstat of the descriptor (the path is not used): 0, or -1 on failure.
int GetFileStatusInfo(const char* path, int fd, struct stat& info);
// Truncates or extends the file to size bytes; true on success.
bool ChangeOSFileSize(int fd, off_t size);
// Locks the whole file, shared or exclusive, waiting until it is granted.
// The lock belongs to the open file (flock), so it also keeps out other
// threads of this process that opened the file themselves. False for an
// invalid descriptor or a refused lock.
bool LockOSFile(int fd, bool exclusive);
// Releases that lock; false for an invalid descriptor or a failure.
bool UnLockOSFile(int fd);

}  // namespace quorvel
