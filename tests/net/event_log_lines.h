#pragma once
// The server event log of one test, searched by line.
#include <string>

#include "support/event_log_file.h"

namespace quorvel::test {

class EventLogLines : public EventLogFile {
 public:
  // Lines holding text.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
};

}  // namespace quorvel::test
