#pragma once
// Sends the server event log to a private file for one test and reads its
// messages back.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "system/event_log.h"

namespace quorvel::test {

class EventCapture {
 public:
  EventCapture() : path_(dir_.file("events.log")) {
    if (!OpenSystemEventLog(path_.c_str(), nullptr)) throw std::runtime_error("cannot open " + path_);
  }
  ~EventCapture() { CloseSystemEventLog(); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // The message part of every line: after "[pid] ", the date and time (20
  // characters) and the category and severity columns (20 characters).
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("] ");
      messages.push_back(at != std::string::npos && line.size() >= at + 42 ? line.substr(at + 42) : "");
    }
    return messages;
  }
  bool Has(const std::string& message) const {
    for (const std::string& m : Messages()) {
      if (m == message) return true;
    }
    return false;
  }
  size_t Count(const std::string& message) const {
    size_t n = 0;
    for (const std::string& m : Messages()) n += m == message;
    return n;
  }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace quorvel::test
