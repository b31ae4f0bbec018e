/*
 * Builds each exception type and reads back its message and, for OS exceptions, the names made
 * from copied records. Errors of this family are thrown as pointers, so whoever catches one has to
 * delete it.
 */
#include "system/exceptions.h"

#include <gtest/gtest.h>

#include "system/event_log.h"

namespace quorvel {
namespace {

TEST(ExErrorTest, FormatsItsMessage) {
  ExError e("%d items", 3);
  EXPECT_STREQ(e.GetMessage().GetTextEx(), "3 items");
  // A null format gives an empty message.
  ExError empty(nullptr);
  EXPECT_EQ(empty.GetMessage().GetSize(), 0u);
}

TEST(ExErrorTest, FamilyIsThrownAndCaughtAsPointers) {
  try {
    throw new ExTimeoutError(1500);
  } catch (ExError* e) {
    // Takes ownership at once, so the error is freed even if an assertion leaves the test early.
    std::unique_ptr<ExError> owned(e);
    EXPECT_STREQ(e->GetMessage().GetTextEx(), "Operation Timeout");
    auto* timeout = dynamic_cast<ExTimeoutError*>(e);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->GetElapsedTime(), 1500);
  }
}

// For an access violation, p0 is 0 for a read or 1 for a write and p1 is the address.
ExceptionRecordCopy Record(std::uint32_t code, std::uint64_t p0 = 0, std::uint64_t p1 = 0) {
  ExceptionRecordCopy r;
  r.code = code;
  r.numberParameters = 2;
  r.parameters[0] = p0;
  r.parameters[1] = p1;
  return r;
}

TEST(ExOSExceptionTest, NamesRecordCodes) {
  // The address is printed as its low 32 bits in eight digits: 0x10 becomes 00000010 and
  // 0x1234ABCDEF01 becomes abcdef01.
  const struct {
    ExceptionRecordCopy record;
    const char* name;
  } cases[] = {
      {Record(0xC0000005, 0, 0x10), "EXCEPTION_ACCESS_VIOLATION Read: 00000010"},
      {Record(0xC0000005, 1, 0x1234ABCDEF01ull), "EXCEPTION_ACCESS_VIOLATION Write: abcdef01"},
      {Record(0xE06D7363), "Unknown Code (0xe06d7363)"},
      {Record(0x80000003), "EXCEPTION_BREAKPOINT"},
      {Record(0xC0000094), "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {Record(0xC00000FD), "EXCEPTION_STACK_OVERFLOW"},
  };
  for (const auto& c : cases) {
    ExOSException e(&c.record);
    EXPECT_STREQ(e.GetMessage().GetTextEx(), "General Protection Fault");
    EXPECT_EQ(e.GetExceptionCount(), 1);
    ZoText name;
    EXPECT_STREQ(e.GetExceptionName(0, name).GetTextEx(), c.name);
    name = "stale";
    EXPECT_EQ(e.GetExceptionName(1, name).GetSize(), 0u);  // index == count
  }
}

TEST(ExOSExceptionTest, CopiesAtMostEightRecordsOfAChain) {
  ExceptionRecordCopy chain[10];
  // Links ten records with rising codes. Eight are kept, so index 7 holds 0xC0000097 and index 8
  // gives an empty name.
  for (int i = 0; i < 10; ++i) {
    chain[i] = Record(0xC0000090 + i);
    chain[i].next = i + 1 < 10 ? &chain[i + 1] : nullptr;
  }
  ExOSException e(chain);
  chain[0].code = 0;  // the copies do not depend on the caller's chain
  EXPECT_EQ(e.GetExceptionCount(), 8);
  ZoText name;
  EXPECT_STREQ(e.GetExceptionName(0, name).GetTextEx(), "EXCEPTION_FLT_INVALID_OPERATION");
  EXPECT_STREQ(e.GetExceptionName(7, name).GetTextEx(), "Unknown Code (0xc0000097)");
  EXPECT_EQ(e.GetExceptionName(8, name).GetSize(), 0u);

  // A null record still counts as one.
  ExOSException none(nullptr);
  EXPECT_EQ(none.GetExceptionCount(), 1);
}

}  // namespace
}  // namespace quorvel
