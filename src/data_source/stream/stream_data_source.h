#pragma once
// A connection whose statement is the run of an external program and whose
// result is the program's output: each line a row, its tab-separated fields
// the columns. The program runs without a shell, with an argument vector
// and an environment of the action's entries only, its output going to the
// event's temporary file. It runs in a process group of its own, which is
// ended (TERM, then KILL) when the program outlives queryTimeout or what is
// left of the request's time, and at the server's stop.
// Not pooled: the command-line action makes one for a run.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "data_source/data_source.h"
#include "data_source/stream/unix_stream_event.h"

namespace quorvel::data_source::stream {

class StreamDataSource : public DataSource {
 public:
  StreamDataSource(Request* request, const char* name, const char* database);
  ~StreamDataSource() override;

  // Runs the event's program through the base's Execute (statistics,
  // error reporting); the event must outlive the fetch of its rows.
  int Execute(UnixStreamEvent& event);
  using DataSource::Execute;

  int GetNextError(TError& out) override;
  void GetTypeName(ZoText& out) override { out = "Command Line"; }
  TypeCode GetTypeCode() const override { return kTypeCommandLine; }
  int DoExecute(const ZoText& sql) override;
  bool IsEndOfRow() override { return fColumn >= fColumnCount; }
  int FetchRow() override;
  int PollStillExecuting() override { return 0; }
  int GetColumnData(size_t& length) override;

  // The failure of the last run: 0 none, or one of these.
  enum State : int32_t {
    kStateNone = 0,
    kStateProgramMissing = -2,
    kStateOutputUnreadable = -3,
    kStateTimedOut = -4,
    kStateNoTemporaryFile = -5,
  };
  int32_t GetState() const { return fState; }

 private:
  // Starts the program; its pid, or -1 with the error recorded.
  pid_t Spawn(UnixStreamEvent& event);
  // Waits at most timeoutMs (0: no limit) for the program to end, or until
  // the statement is cancelled (the request's time limit, the server's
  // stop); false when it had to be stopped. The program is reaped either way.
  bool WaitFor(pid_t child, uint32_t timeoutMs);
  // Ends the program's process group: TERM, a grace, then KILL; reaps it.
  void EndGroup(pid_t child, int processDescriptor);
  void DoCancel() override;
  void CountRows();
  void AddSpawnError(int code, const char* text);

  UnixStreamEvent* fEvent = nullptr;  // the run's event, during Execute
  FILE* fFile = nullptr;              // the event's output, borrowed
  const char* fPath = nullptr;        // the event's output path
  int32_t fRowsFetched = 0;
  int32_t fRowCount = 0;
  int32_t fColumn = 0;
  int32_t fColumnCount = 0;
  bool fEndOfLine = false;
  int32_t fState = kStateNone;
  ZoText fProgram;
  int fWake = -1;  // an eventfd: a cancel wakes the wait for the program
};

}  // namespace quorvel::data_source::stream
