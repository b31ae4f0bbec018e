#pragma once
// Operating-system state kept inside the portable synchronisation and thread
// classes. Only the POSIX layer looks inside these records.
#include <pthread.h>

namespace quorvel {

// A re-entrant mutex. Private mode: `lock` points to a heap mutex; count
// and owner are written only by the thread that holds it (atomically, as
// other threads read them). Shared mode: `lock` points into a shared
// mapping holding a process-shared, robust, recursive mutex; count and owner
// are not used there because the kernel tracks the owner across processes.
struct OSMUTEXDATA {
  unsigned count;
  pthread_t owner;
  pthread_mutex_t* lock;
};

struct OSEVENTDATA {
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  bool signalled;
  bool manualReset;
  bool created;
};

struct OSSEMAPHOREDATA {
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  long count;
  bool created;
};

struct OSTLSDATA {
  pthread_key_t key;
};

// The handle of a thread this process started.
struct OSTHREADDATA {
  pthread_t handle;
  bool valid;   // handle names a thread not yet joined or detached
};

// Windows code passes this for "wait without limit".
constexpr unsigned INFINITE = 0xFFFFFFFFu;

}  // namespace quorvel
