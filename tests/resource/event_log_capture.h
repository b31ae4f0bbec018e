#pragma once
// Sends the server event log to a private file for one test and reads back
// the messages of its RESOURCE/ERROR lines.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "system/event_log.h"
#include "support/temp_dir.h"

namespace quorvel::test {

class EventLogCapture {
 public:
  EventLogCapture() : path_(dir_.file("events.log")) {
    if (!OpenSystemEventLog(path_.c_str(), nullptr)) {
      throw std::runtime_error("cannot open the event log at " + path_);
    }
  }
  ~EventLogCapture() { CloseSystemEventLog(); }
  EventLogCapture(const EventLogCapture&) = delete;
  EventLogCapture& operator=(const EventLogCapture&) = delete;

  std::vector<std::string> ResourceErrors() const {
    static const std::string kMark = " RESOURCE   ERROR    ";
    std::vector<std::string> messages;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(kMark);
      if (at != std::string::npos) messages.push_back(line.substr(at + kMark.size()));
    }
    return messages;
  }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace quorvel::test
