/*
 * Fills in the messages of the exception family and turns a chain of fault records into names. The
 * constructors here set message_ in the base class, so a handler holding an ExError pointer can
 * read it. ExOSException copies the chain into its own array and relinks it there, and counting
 * and naming then work on those copies alone.
 */
#include "system/exceptions.h"

#include <cstdarg>

namespace quorvel {

ExError::ExError(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  message_.VArgFormat(format, args);
  va_end(args);
}

ExError::~ExError() = default;

ExOSException::ExOSException(const ExceptionRecordCopy* chain) {
  message_ = "General Protection Fault";
  int n = 0;
  // The bound on n caps the copy at the array's size and also ends a chain that loops back on
  // itself.
  for (const ExceptionRecordCopy* r = chain; r && n < kMaxRecords; r = r->next, ++n) {
    records_[n] = *r;
    // The count comes from the caller, so it is cut to 15 to keep it within the parameters array.
    if (records_[n].numberParameters > ExceptionRecordCopy::kMaxParameters)
      records_[n].numberParameters = ExceptionRecordCopy::kMaxParameters;
  }
  // Each copy links to the next copy, never into the caller's chain.
  for (int i = 0; i < kMaxRecords; ++i) {
    // With n = 3 the links run 0 to 1 to 2 and stop. With n = 0 record 0 links to nothing.
    records_[i].next = (i + 1 < n) ? &records_[i + 1] : nullptr;
  }
}

ExOSException::~ExOSException() {
  for (auto& r : records_) r = ExceptionRecordCopy{};
}

// Starts at 1 because record 0 exists even for a null chain, then follows the links set by the
// constructor.
int ExOSException::GetExceptionCount() const {
  int count = 1;
  for (const ExceptionRecordCopy* r = records_[0].next; r; r = r->next) ++count;
  return count;
}

namespace {

// Returns null for a code not listed, which GetExceptionName turns into the "Unknown Code" text.
const char* FixedExceptionName(std::uint32_t code) {
  switch (code) {
    case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0x80000004: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    default: return nullptr;
  }
}

constexpr std::uint32_t kAccessViolation = 0xC0000005;

}  // namespace

ZoText& ExOSException::GetExceptionName(int index, ZoText& out) const {
  out.Clear();
  if (index < 0 || index >= GetExceptionCount()) return out;
  const ExceptionRecordCopy& r = records_[index];
  // Handled apart from the fixed names because its text carries parameters: {1, 0x1234} gives
  // "EXCEPTION_ACCESS_VIOLATION Write: 00001234".
  if (r.code == kAccessViolation) {
    const unsigned address = static_cast<unsigned>(r.parameters[1]);
    out.Format(r.parameters[0] != 0 ? "EXCEPTION_ACCESS_VIOLATION Write: %08x"
                                    : "EXCEPTION_ACCESS_VIOLATION Read: %08x",
               address);
  } else if (const char* name = FixedExceptionName(r.code)) {
    out = name;
  } else {
    out.Format("Unknown Code (0x%08x)", static_cast<unsigned>(r.code));
  }
  return out;
}

ExTimeoutError::ExTimeoutError(int elapsedMilliseconds) : elapsed_(elapsedMilliseconds) {
  message_ = "Operation Timeout";
}

ExTimeoutError::~ExTimeoutError() = default;

ExMemAllocError::ExMemAllocError() { message_ = "Memory Allocation Failure"; }

ExMemAllocError::~ExMemAllocError() = default;

}  // namespace quorvel
