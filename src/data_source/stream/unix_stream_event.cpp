#include "data_source/stream/unix_stream_event.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/event_log.h"
#include "system/file_path.h"

namespace quorvel::data_source::stream {

UnixStreamEvent::UnixStreamEvent() {
  ZoText directory = system::ProgramDirectory();
  if (directory.GetUsableDataSize() == 0) return;
  system::AppendPath(directory, "Temp");
  // Made private to the server's user when missing; an existing one is
  // used as the administrator set it up.
  if (mkdir(directory.GetTextEx(), 0700) != 0 && errno != EEXIST) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Could not create the directory %s for program output: %s",
                      directory.GetTextEx(), std::strerror(errno));
    return;
  }
  MakeOutputFile(directory.GetTextEx());
}

UnixStreamEvent::UnixStreamEvent(const char* directory) {
  if (directory != nullptr && *directory != '\0') MakeOutputFile(directory);
}

void UnixStreamEvent::MakeOutputFile(const char* directory) {
  ZoText path(directory);
  system::AppendPath(path, "zotmpXXXXXX");
  if (path.GetUsableDataSize() >= sizeof fOutputPath) return;
  char name[sizeof fOutputPath];
  std::memcpy(name, path.GetTextEx(), path.GetUsableDataSize() + 1);
  // A fresh file of its own (mode 0600) that no other program can have
  // put in place; closed on exec so that only the program it is meant for
  // inherits it.
  const int descriptor = mkostemp(name, O_CLOEXEC);
  if (descriptor < 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Could not create a temporary file in %s for program output: %s",
                      directory, std::strerror(errno));
    return;
  }
  fOutputDescriptor = descriptor;
  std::memcpy(fOutputPath, name, sizeof fOutputPath);
}

void UnixStreamEvent::SetOutput(FILE* output) {
  if (fOutput != nullptr && fOutput != output) std::fclose(fOutput);
  fOutput = output;
}

UnixStreamEvent::~UnixStreamEvent() {
  if (fOutput != nullptr && std::fclose(fOutput) != 0)
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Could not close %s: %d", fOutputPath, errno);
  fOutput = nullptr;
  if (fOutputDescriptor >= 0) close(fOutputDescriptor);
  // The file goes whatever became of the run: a program that failed or
  // was stopped leaves no output behind.
  if (fOutputPath[0] != '\0' && unlink(fOutputPath) != 0 && errno != ENOENT)
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Could not unlink %s: %d", fOutputPath, errno);
}

}  // namespace quorvel::data_source::stream
