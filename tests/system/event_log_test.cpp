/*
 * Checks event log lines in two steps: the formatting functions against exact strings, then the
 * log itself through open, report and close. A line is a head with process id, time, category and
 * type, followed by the message and a newline, so the file tests build their expected text with
 * the head function tested first. The open log is state shared by the whole process, which is why
 * the fixture closes what a test leaves open. The last test writes from several threads at once.
 */
#include "system/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/thread.h"

namespace quorvel {
namespace {

using test::ReadFile;

// Takes calendar values and converts them to what std::tm stores: years since 1900 and months from
// 0, so 2024 and 3 become 124 and 2.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The process id is right-aligned in five columns and grows when it is longer, as 1234567 does.
// Category and type are padded on the right to 11 and 9 characters including the gap, so messages
// line up.
TEST(EventLogFormatTest, HeadIsExact) {
  const std::tm t = At(2024, 3, 2, 9, 5, 3);
  EXPECT_EQ(FormatSystemEventHead(412, &t, CATEGORY_CONFIG, EVENT_WARNING),
            "[  412] 2024-03-02 09:05:03 CONFIG     WARNING  ");
  EXPECT_EQ(FormatSystemEventHead(1234567, &t, CATEGORY_EXCEPTION, EVENT_FATAL),
            "[1234567] 2024-03-02 09:05:03 EXCEPTION  FATAL    ");
  // Unknown words are padded like the others; UNKNOWN has 7 characters.
  EXPECT_EQ(FormatSystemEventHead(1, &t, 3, 9), "[    1] 2024-03-02 09:05:03 UNKNOWN    UNKNOWN  ");
  // No local time: every field 0.
  EXPECT_EQ(FormatSystemEventHead(7, nullptr, CATEGORY_START, EVENT_INFO),
            "[    7] 1900-01-00 00:00:00 START      INFO     ");
}

TEST(EventLogFormatTest, WordTables) {
  // Value 3 is a gap inside the category range; 10 and -1 lie just outside it. All three must give
  // a word and not index past the table.
  const std::pair<int, const char*> categories[] = {
      {0, "START"}, {1, "RUNTIME"}, {2, "VERSION"}, {3, "UNKNOWN"}, {4, "EXCEPTION"}, {5, "INSTALL"},
      {6, "CONFIG"}, {7, "DEBUG"}, {8, "RESOURCE"}, {9, "STOP"}, {10, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& [value, word] : categories) EXPECT_STREQ(GetSystemEventCategoryText(value), word);
  const std::pair<int, const char*> types[] = {
      {0, "INFO"}, {1, "WARNING"}, {2, "ERROR"}, {3, "FATAL"}, {4, "UNKNOWN"}};
  for (const auto& [value, word] : types) EXPECT_STREQ(GetSystemEventTypeText(value), word);
}

// Turns a variable argument list into the va_list that the formatter takes. The text is built
// before va_end, after which args may not be used.
std::string Message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatSystemEventMessage(format, args);
  va_end(args);
  return s;
}

TEST(EventLogFormatTest, MessageIsCutAt10240Characters) {
  EXPECT_EQ(Message("%d items", 3), "3 items");
  EXPECT_EQ(Message(nullptr), "");
  // Almost twice the limit: the message is shortened, not refused.
  const std::string big(20000, 'x');
  EXPECT_EQ(Message("%s", big.c_str()).size(), 10240u);
}

class EventLogFileTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves the test before its own close. Without this, the log would stay open
  // and the next test's open would be refused.
  void TearDown() override {
    if (IsSystemEventLogOpen()) CloseSystemEventLog();
  }
  test::TempDir dir;
};

TEST_F(EventLogFileTest, LinesAreAppendedWithExactFormat) {
  const std::string path = dir.file("events.log");
  {
    // The inner scope closes the stream, so "kept" is on disk before the log opens the same file.
    std::ofstream earlier(path);
    earlier << "kept\n";
  }
  ASSERT_TRUE(OpenSystemEventLog(path.c_str(), "quorvel-test"));
  EXPECT_FALSE(OpenSystemEventLog(path.c_str(), nullptr));  // only once
  EXPECT_EQ(GetSystemEventLogPath(), path);
  // The clock may tick during the call, so times are taken on both sides and the line may match
  // either head.
  const time_t before = time(nullptr);
  ASSERT_TRUE(ReportSystemEvent(EVENT_WARNING, CATEGORY_CONFIG, "Value %s=%d ignored", "X", 5));
  const time_t after = time(nullptr);
  // The percent sign is in an argument, not in the format, so it must reach the log unchanged.
  ASSERT_TRUE(ReportSystemEvent(EVENT_FATAL, CATEGORY_STOP, "%s", "100% done"));
  ASSERT_TRUE(CloseSystemEventLog());
  EXPECT_FALSE(CloseSystemEventLog());

  const std::string content = ReadFile(path);
  const unsigned pid = GetCurrentProcessID();
  std::tm tb{}, ta{};
  localtime_r(&before, &tb);
  localtime_r(&after, &ta);
  const std::string first = FormatSystemEventHead(pid, &tb, CATEGORY_CONFIG, EVENT_WARNING) +
                            "Value X=5 ignored\n";
  const std::string firstLate = FormatSystemEventHead(pid, &ta, CATEGORY_CONFIG, EVENT_WARNING) +
                                "Value X=5 ignored\n";
  ASSERT_TRUE(content.rfind("kept\n", 0) == 0);
  // Skips the five characters of "kept" and its newline.
  const std::string rest = content.substr(5);
  const size_t nl = rest.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string line1 = rest.substr(0, nl + 1);
  EXPECT_TRUE(line1 == first || line1 == firstLate) << line1;
  // No times were taken around the second event, so only the shape of its head is checked,
  // together with its exact words.
  EXPECT_TRUE(std::regex_match(rest.substr(nl + 1),
                               std::regex("\\[ *[0-9]+\\] [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                          "STOP       FATAL    100% done\n")))
      << rest.substr(nl + 1);
}

// With no file open there is no file write that could fail, so the call returns true.
TEST_F(EventLogFileTest, ClosedLogStillReportsSuccess) {
  EXPECT_FALSE(IsSystemEventLogOpen());
  EXPECT_TRUE(ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "nowhere but the system log"));
}

TEST_F(EventLogFileTest, UnopenableFileIsRefused) {
  // The parent directory does not exist, so the file cannot be created, and the failed open must
  // not leave the log marked as open.
  const std::string path = dir.file("missing/events.log");
  EXPECT_FALSE(OpenSystemEventLog(path.c_str(), nullptr));
  EXPECT_FALSE(IsSystemEventLogOpen());
}

TEST_F(EventLogFileTest, EmptyPathWritesToStandardOutputAndLeavesItOpen) {
  // Capturing redirects descriptor 1, so it starts before the log opens and ends after it closes,
  // which also catches text written out only at the close.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(OpenSystemEventLog("", nullptr));
  EXPECT_EQ(GetSystemEventLogPath(), "");
  EXPECT_TRUE(ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "to stdout"));
  EXPECT_TRUE(CloseSystemEventLog());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("RUNTIME    ERROR    to stdout\n"), std::string::npos) << out;
  // F_GETFD gives -1 for a closed descriptor; standard output belongs to the process, not to the
  // log.
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);  // not closed
}

TEST_F(EventLogFileTest, FailedWriteIsReported) {
  // On Linux this device opens normally but fails every write for lack of space. The false result
  // shows that the failure is noticed within the report call and not left for the close.
  ASSERT_TRUE(OpenSystemEventLog("/dev/full", nullptr));
  EXPECT_FALSE(ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "lost"));
  EXPECT_TRUE(CloseSystemEventLog());
}

// Lines written by many threads at once never interleave.
TEST_F(EventLogFileTest, ConcurrentLinesStayWhole) {
  const std::string path = dir.file("events.log");
  ASSERT_TRUE(OpenSystemEventLog(path.c_str(), nullptr));
  // Long lines give a mixed-up write more chance to show.
  const std::string payload(3000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it; the payload by
    // reference, as it lives until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        ReportSystemEvent(EVENT_INFO, CATEGORY_DEBUG, "t%d i%d %s end", t, i, payload.c_str());
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(CloseSystemEventLog());
  std::istringstream in(ReadFile(path));
  std::string line;
  int lines = 0;
  // The pattern must match the whole line, so a missing or foreign piece fails it.
  const std::regex shape("\\[ *[0-9]+\\] [-0-9]{10} [:0-9]{8} DEBUG      INFO     t[0-7] i[0-9]+ p{3000} end");
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 80);
  }
  // Eight threads with 50 lines each; a lost line would lower the count.
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace quorvel
