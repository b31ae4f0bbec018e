// The error catalogue: the messages of every negative error code of the system.
#pragma once

#include <cstdint>

namespace quorvel {

struct ErrorCatalogueEntry {
  int32_t code;          // negative
  int32_t errorClass;    // index into the error class names (text group 13000)
  int32_t group;
  int32_t subclass;      // copied into an error record as its second number
  const char* detailFormat;  // printf format filled with the reporter's arguments; "" when none
  const char* message1;
  const char* message2;      // a single blank when there is none
  const char* helpMessage;   // "" when none
};

// The row of that code, or null when the catalogue has none. Safe from any thread.
const ErrorCatalogueEntry* FindErrorDescription(int code);

// Number of rows in the catalogue.
int GetErrorCatalogueSize();

}  // namespace quorvel
