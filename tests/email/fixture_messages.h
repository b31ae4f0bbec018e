#pragma once
// The real-world messages of the fixtures folder.
#include <string>

#include "support/file_text.h"

namespace quorvel::email::test {

// Stored with LF line ends; mail travels with CR LF.
inline std::string LoadFixture(const std::string& name) {
  const std::string lf = quorvel::test::ReadFile(std::string(QUORVEL_EMAIL_FIXTURES) + "/" + name);
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace quorvel::email::test
