/*
 * Checks how event kinds map to syslog priorities under the daemon facility, and how a log line is
 * laid out.
 */
#include "posix/system_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

namespace quorvel {
namespace {

TEST(SystemLogTest, PrioritiesAndLine) {
  EXPECT_EQ(posix::SystemLogPriority(EVENT_INFO), LOG_DAEMON | LOG_INFO);
  EXPECT_EQ(posix::SystemLogPriority(EVENT_WARNING), LOG_DAEMON | LOG_WARNING);
  EXPECT_EQ(posix::SystemLogPriority(EVENT_ERROR), LOG_DAEMON | LOG_ERR);
  EXPECT_EQ(posix::SystemLogPriority(EVENT_FATAL), LOG_DAEMON | LOG_CRIT);
  // The category fills 11 columns and the kind 9: "RUNTIME" gets four blanks, "START" six.
  EXPECT_EQ(posix::SystemLogLine(EVENT_ERROR, CATEGORY_RUNTIME, "disk full"),
            "RUNTIME    ERROR    disk full");
  // A message is never used as a format.
  EXPECT_EQ(posix::SystemLogLine(EVENT_INFO, CATEGORY_START, "100% %s %n done"),
            "START      INFO     100% %s %n done");
}

}  // namespace
}  // namespace quorvel
