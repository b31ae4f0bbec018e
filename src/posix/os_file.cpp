/*
 * Wraps fstat, ftruncate and flock for open descriptors; locking and unlocking share one helper.
 */
#include "posix/os_file.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

namespace {
bool Flock(int fd, int operation) {
  if (fd < 0) return false;
  while (flock(fd, operation) != 0) {
    // A signal can break off a waiting flock with EINTR; the request is then repeated, while other
    // errors give false.
    if (errno != EINTR) return false;
  }
  return true;
}
}  // namespace

int GetFileStatusInfo(const char* /*path*/, int fd, struct stat& info) {
  return fstat(fd, &info) == 0 ? 0 : -1;
}

bool ChangeOSFileSize(int fd, off_t size) { return fd >= 0 && ftruncate(fd, size) == 0; }

bool LockOSFile(int fd, bool exclusive) { return Flock(fd, exclusive ? LOCK_EX : LOCK_SH); }

bool UnLockOSFile(int fd) { return Flock(fd, LOCK_UN); }

}  // namespace quorvel
