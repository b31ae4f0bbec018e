#pragma once
// The server event log of one test: the messages of its RESOURCE/ERROR
// lines.
#include <string>
#include <vector>

#include "support/event_log_file.h"

namespace quorvel::test {

class EventLogCapture : public EventLogFile {
 public:
  std::vector<std::string> ResourceErrors() const {
    static const std::string kMark = " RESOURCE   ERROR    ";
    std::vector<std::string> messages;
    for (const std::string& line : Lines()) {
      const size_t at = line.find(kMark);
      if (at != std::string::npos) messages.push_back(line.substr(at + kMark.size()));
    }
    return messages;
  }
};

}  // namespace quorvel::test
