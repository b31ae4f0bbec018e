#pragma once
// Sends the server event log to a private file for one test and reads its
// lines back.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "system/event_log.h"

namespace quorvel::test {

class EventLogLines {
 public:
  EventLogLines() : path_(dir_.file("events.log")) {
    if (!OpenSystemEventLog(path_.c_str(), nullptr)) {
      throw std::runtime_error("cannot open the event log at " + path_);
    }
  }
  ~EventLogLines() { CloseSystemEventLog(); }
  EventLogLines(const EventLogLines&) = delete;
  EventLogLines& operator=(const EventLogLines&) = delete;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Lines holding text.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace quorvel::test
