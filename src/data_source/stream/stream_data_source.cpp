#include "data_source/stream/stream_data_source.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "data_source/data_source_errors.h"
#include "posix/unique_descriptor.h"
#include "request/request.h"
#include "request/request_error.h"
#include "system/tick_clock.h"

namespace quorvel::data_source::stream {

namespace {

// A name the environment can carry: letters, digits and "_", not starting
// with a digit. LD_ names are refused: they would let the entry choose
// what code the dynamic loader runs inside the program.
bool IsAllowedEntry(const ZoText& entry, ZoText& name) {
  const char* text = entry.GetTextEx();
  const char* equals = std::strchr(text, '=');
  name = ZoText(text, equals != nullptr ? static_cast<size_t>(equals - text) : std::strlen(text));
  if (equals == nullptr || equals == text || (*text >= '0' && *text <= '9')) return false;
  for (const char* p = text; p < equals; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return std::strncmp(text, "LD_", 3) != 0;
}

// A spawn setting object, freed on every path.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnSetting {
 public:
  SpawnSetting() { Init(&value_); }
  ~SpawnSetting() { Destroy(&value_); }
  SpawnSetting(const SpawnSetting&) = delete;
  SpawnSetting& operator=(const SpawnSetting&) = delete;
  T* Get() { return &value_; }

 private:
  T value_;
};
using SpawnActions = SpawnSetting<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                  posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetting<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

using Descriptor = UniqueDescriptor;

// After TERM, what the program's group is given to end by itself.
constexpr int kTermGraceMs = 2000;

void Reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

StreamDataSource::StreamDataSource(Request* request, const char* name, const char* database)
    : DataSource(request, name, database), fWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StreamDataSource::~StreamDataSource() {
  if (fWake >= 0) close(fWake);
}

void StreamDataSource::DoCancel() {
  // Wakes the wait for the program (any thread: the time limit's watchdog,
  // the server's stop).
  if (fWake >= 0) {
    const uint64_t one = 1;
    while (write(fWake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

int StreamDataSource::Execute(UnixStreamEvent& event) {
  fEvent = &event;
  struct Forget {
    UnixStreamEvent*& event;
    ~Forget() { event = nullptr; }
  } forget{fEvent};
  return DataSource::Execute(event.GetCommand());
}

int StreamDataSource::DoExecute(const ZoText&) {
  if (fEvent == nullptr) return kErrInvalidParameter;
  UnixStreamEvent& event = *fEvent;
  fRowsFetched = fRowCount = fColumn = fColumnCount = 0;
  fEndOfLine = false;
  fState = kStateNone;
  fFile = event.GetOutput();
  fProgram = event.GetCommand();
  if (fProgram.GetUsableDataSize() == 0) {
    fState = kStateProgramMissing;
    return kErrGeneral;
  }
  fPath = event.GetOutputPath();
  if (fPath == nullptr || *fPath == '\0' || event.GetOutputDescriptor() < 0) {
    fState = kStateNoTemporaryFile;
    return kErrGeneral;
  }
  fName = fProgram;
  struct stat info {};
  if (stat(fProgram.GetTextEx(), &info) != 0 || !S_ISREG(info.st_mode)) {
    fState = kStateProgramMissing;
    return kErrGeneral;
  }
  if (fRequest != nullptr && fRequest->GetDebugLevel() >= 2)
    fRequest->WriteDebugLog(ZoText("[External Action] Forking process"), 0, false);

  // The output of an earlier run of the same event is dropped.
  event.SetOutput(nullptr);
  fFile = nullptr;
  const int output = event.GetOutputDescriptor();
  if (ftruncate(output, 0) != 0 || lseek(output, 0, SEEK_SET) != 0) return kErrGeneral;

  const pid_t child = Spawn(event);
  if (child < 0) return kErrGeneral;
  // The program has what is left of the request's time, and no more than
  // queryTimeout of its own.
  uint32_t timeoutMs = fRequest != nullptr ? fRequest->GetQueryTimeout() * 1000u : 0;
  if (fRequest != nullptr) {
    const uint32_t left = fRequest->GetTimeLeft();
    if (left != UINT32_MAX && (timeoutMs == 0 || left < timeoutMs)) timeoutMs = std::max<uint32_t>(left, 1);
  }
  if (!WaitFor(child, timeoutMs)) {
    fState = kStateTimedOut;
    fRowCount = fColumnCount = 0;
    return kErrGeneral;
  }

  const int copy = fcntl(output, F_DUPFD_CLOEXEC, 0);
  FILE* file = copy >= 0 ? fdopen(copy, "r") : nullptr;
  if (file == nullptr) {
    if (copy >= 0) close(copy);
    fState = kStateOutputUnreadable;
    fRowCount = fColumnCount = 0;
    return kErrGeneral;
  }
  fFile = file;
  std::rewind(fFile);
  CountRows();
  std::rewind(fFile);
  event.SetOutput(fFile);
  return 0;
}

void StreamDataSource::AddSpawnError(int code, const char* text) {
  if (fRequest == nullptr || fEvent == nullptr) return;
  ZoText commandLine;
  commandLine.Format("\"%s\" ", fProgram.GetTextEx());
  for (size_t i = 0; i < fEvent->CountNames(); ++i) {
    commandLine += *fEvent->GetName(i);
    commandLine += " ";
  }
  commandLine += " ";
  fRequest->AddErrorFormat(kErrCommandLine, commandLine.GetTextEx(), code, text);
}

pid_t StreamDataSource::Spawn(UnixStreamEvent& event) {
  // Arguments: the program, then the names of the environment entries.
  std::vector<char*> arguments;
  arguments.push_back(const_cast<char*>(fProgram.GetTextEx()));
  for (size_t i = 0; i < event.CountNames(); ++i) arguments.push_back(const_cast<char*>(event.GetName(i)->GetTextEx()));
  arguments.push_back(nullptr);
  // The environment holds the action's entries and nothing of the server's.
  std::vector<char*> environment;
  for (size_t i = 0; i < event.CountSettings(); ++i) {
    const ZoText* entry = event.GetSetting(i);
    ZoText name;
    if (!IsAllowedEntry(*entry, name)) {
      ZoText reason;
      reason.Format("the environment entry \"%s\" is not allowed", name.GetTextEx());
      AddSpawnError(EINVAL, reason.GetTextEx());
      return -1;
    }
    environment.push_back(const_cast<char*>(entry->GetTextEx()));
  }
  environment.push_back(nullptr);

  SpawnActions actions;
  SpawnAttributes attributes;
  const int output = event.GetOutputDescriptor();
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.Get(), output, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.Get(), output, STDERR_FILENO);
  // Nothing else of the server (sockets, files) reaches the program.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
  // Its own process group, so that a stop reaches what it started too; and
  // the signals as a fresh program expects them.
  if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.Get(), 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.Get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.Get(), &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  if (rc == 0)
    rc = posix_spawn(&child, fProgram.GetTextEx(), actions.Get(), attributes.Get(), arguments.data(),
                     environment.data());
  if (rc != 0) {
    char text[256];
    AddSpawnError(rc, strerror_r(rc, text, sizeof text));
    return -1;
  }
  return child;
}

bool StreamDataSource::WaitFor(pid_t child, uint32_t timeoutMs) {
  const uint32_t start = GetTickCountEx();
  auto left = [&]() -> int {
    if (timeoutMs == 0) return -1;
    const uint32_t elapsed = GetTickCountEx() - start;
    return elapsed >= timeoutMs ? 0 : static_cast<int>(std::min<uint32_t>(timeoutMs - elapsed, INT32_MAX));
  };
  // The program's end, as a descriptor that poll can wait on.
  Descriptor process(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  if (process.Get() < 0) {
    // Without process descriptors: look every few milliseconds.
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child || (done < 0 && errno != EINTR)) return true;
      if (left() == 0 || IsStopping()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EndGroup(child, -1);
    return false;
  }
  bool ended = false;
  while (!IsStopping()) {
    pollfd wait[2] = {{process.Get(), POLLIN, 0}, {fWake, POLLIN, 0}};
    const int rc = poll(wait, fWake >= 0 ? 2 : 1, left());
    if (rc > 0 && (wait[0].revents & POLLIN) != 0) {
      ended = true;
      break;
    }
    if (rc == 0 || (rc < 0 && errno != EINTR)) break;
  }
  if (ended) {
    Reap(child);
    return true;
  }
  EndGroup(child, process.Get());
  return false;
}

void StreamDataSource::EndGroup(pid_t child, int processDescriptor) {
  // The program runs in a group of its own (the group's number is its pid):
  // TERM lets it and what it started end in order, KILL ends what is left.
  // The program is reaped only after that, so its number, and the group's,
  // cannot be taken by another process meanwhile.
  kill(-child, SIGTERM);
  if (processDescriptor >= 0) {
    pollfd wait{processDescriptor, POLLIN, 0};
    while (poll(&wait, 1, kTermGraceMs) < 0 && errno == EINTR) {
    }
  } else {
    const uint32_t start = GetTickCountEx();
    while (GetTickCountEx() - start < static_cast<uint32_t>(kTermGraceMs)) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  kill(-child, SIGKILL);
  Reap(child);
}

void StreamDataSource::CountRows() {
  fRowCount = fColumnCount = 0;
  int32_t tabs = 0;
  bool lineStart = true;
  // Read as int: every byte value is data, only EOF ends the file.
  for (int c; (c = std::getc(fFile)) != EOF;) {
    if (c == '\n') {
      const int32_t fields = lineStart ? 0 : tabs + 1;
      ++fRowCount;
      fColumnCount = std::max(fColumnCount, fields);
      tabs = 0;
      lineStart = true;
      continue;
    }
    if (c == '\t') ++tabs;
    lineStart = false;
  }
  if (!lineStart) {
    ++fRowCount;
    fColumnCount = std::max(fColumnCount, tabs + 1);
  }
}

int StreamDataSource::FetchRow() {
  if (fRowsFetched >= fRowCount) return kErrNoData;
  fColumn = 0;
  fEndOfLine = false;
  ++fRowsFetched;
  return DataSource::FetchRow();
}

int StreamDataSource::GetColumnData(size_t& length) {
  length = 0;
  if (fColumn++ > fColumnCount) return kErrNoData;
  fColumnBuffer.Clear();
  size_t characters = 0;
  if (!fEndOfLine && fFile != nullptr) {
    char chunk[4096];
    size_t used = 0;
    for (;;) {
      const int c = std::getc(fFile);
      if (c == EOF || c == '\n') {
        fEndOfLine = true;
        break;
      }
      if (c == '\t') break;
      chunk[used++] = static_cast<char>(c);
      if (used == sizeof chunk) {
        fColumnBuffer.Append(chunk, used);
        characters += used;
        used = 0;
      }
    }
    fColumnBuffer.Append(chunk, used);
    characters += used;
  }
  if (fColumn == fColumnCount) fEndOfLine = true;
  length = characters + 1;
  return 0;
}

int StreamDataSource::GetNextError(TError& out) {
  const int32_t state = fState;
  fState = kStateNone;
  if (state == kStateNone) return kErrGeneral;
  out.errorClass = kErrorClassExternal;
  out.number1 = 0;
  out.number2 = 0;
  const char* program = fProgram.GetTextEx();
  switch (state) {
    case kStateNoTemporaryFile:
      out.message1 = "Can not generate a temporary file name for the program specified in the External Action";
      out.message2 = fProgram;
      out.errorMessage.Format("Can not generate a temporary file name for the \"%s\" program specified in the "
                              "external action",
                              *program != '\0' ? program : "N/A");
      break;
    case kStateTimedOut:
      out.message1 = "External action exceeded the query timeout.";
      out.message2.Clear();
      break;
    case kStateOutputUnreadable:
      out.message1.Format("Could not fetch results for program \"%s\"; no more file descriptors available.", program);
      out.message2.Clear();
      break;
    default:
      out.message1.Format("The program \"%s\" does not exist, or is not readable.", program);
      out.message2.Clear();
      break;
  }
  return 0;
}

}  // namespace quorvel::data_source::stream
