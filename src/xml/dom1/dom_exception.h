#pragma once

#include <cstdint>
#include <exception>

namespace quorvel::xml::dom1 {

// A refused tree operation; thrown by value. The tree is left as it was.
class DOMException : public std::exception {
 public:
  enum : uint16_t {
    HIERARCHY_REQUEST_ERR = 3,
    WRONG_DOCUMENT_ERR = 4,
    NO_MODIFICATION_ALLOWED_ERR = 7,
    NOT_FOUND_ERR = 8,
    NO_MEMORY_ERR = 99,
  };

  explicit DOMException(uint16_t code) noexcept : code(code) {}
  const char* what() const noexcept override;

  uint16_t code;
};

}  // namespace quorvel::xml::dom1
