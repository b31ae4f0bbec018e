#pragma once
// The server event log of one test, read as messages.
#include <string>
#include <vector>

#include "support/event_log_file.h"

namespace quorvel::test {

class EventCapture : public EventLogFile {
 public:
  // The message part of every line: after "[pid] ", the date and time (20
  // characters) and the category and severity columns (20 characters).
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines()) {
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
};

}  // namespace quorvel::test
