#pragma once
// Sends the server event log to a private file for one test and reads its
// lines back; the log is closed again when the object goes.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "system/event_log.h"

namespace quorvel::test {

class EventLogFile {
 public:
  EventLogFile() : path_(dir_.file("events.log")) {
    if (!OpenSystemEventLog(path_.c_str(), nullptr)) throw std::runtime_error("cannot open the event log at " + path_);
  }
  ~EventLogFile() { CloseSystemEventLog(); }
  EventLogFile(const EventLogFile&) = delete;
  EventLogFile& operator=(const EventLogFile&) = delete;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace quorvel::test
