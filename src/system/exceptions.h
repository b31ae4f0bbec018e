#pragma once
// The system's own exception family. Exceptions are created with new, thrown
// as pointers and deleted by the handler that catches them as ExError*.
#include <cstdint>

#include "string/zo_text.h"

namespace quorvel {

class ExError {
 public:
  // The message is the printf-style formatting of format and the arguments
  // (at most 10240 characters); empty for a null format.
  explicit ExError(const char* format, ...) QUORVEL_PRINTF(2, 3);
  virtual ~ExError();

  const ZoText& GetMessage() const { return message_; }

 protected:
  ExError() = default;
  ZoText message_;
};

// One record of a chain describing an operating-system fault: a code (the
// Windows exception codes name the kinds), flags, the faulting address and
// up to 15 parameters (for an access violation: 0 read or 1 write, then the
// address accessed).
struct ExceptionRecordCopy {
  static constexpr unsigned kMaxParameters = 15;
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
  std::uint64_t address = 0;
  std::uint32_t numberParameters = 0;
  std::uint64_t parameters[kMaxParameters] = {};
  const ExceptionRecordCopy* next = nullptr;
};

// An operating-system fault turned into an exception. No code of this
// platform translates processor faults (a fault ends the process and the
// supervisor restarts it); the class keeps the record chain and its names
// for callers that catch it alongside the others.
class ExOSException : public ExError {
 public:
  static constexpr int kMaxRecords = 8;

  // Copies at most the first 8 records of the chain, in order; a null
  // chain leaves one empty record.
  explicit ExOSException(const ExceptionRecordCopy* chain);
  ~ExOSException() override;
  ExOSException(const ExOSException&) = delete;
  ExOSException& operator=(const ExOSException&) = delete;

  // The number of record copies (at least 1).
  int GetExceptionCount() const;
  // The name of the record's code; out stays empty for an index past the
  // count. Returns out.
  ZoText& GetExceptionName(int index, ZoText& out) const;
  // The faulting address of the first record.
  std::uint64_t GetExceptionAddress() const { return records_[0].address; }

 private:
  ExceptionRecordCopy records_[kMaxRecords];
};

// An operation stopped because it ran too long.
class ExTimeoutError : public ExError {
 public:
  explicit ExTimeoutError(int elapsedMilliseconds);
  ~ExTimeoutError() override;
  int GetElapsedTime() const { return elapsed_; }

 private:
  int elapsed_;
};

// An allocation failed.
class ExMemAllocError : public ExError {
 public:
  ExMemAllocError();
  ~ExMemAllocError() override;
};

}  // namespace quorvel
