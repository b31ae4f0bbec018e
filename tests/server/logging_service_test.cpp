#include "server/logging_service.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "event_capture.h"
#include "request/fake_service_request.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/tick_clock.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A local wall-clock time, whatever the time zone of the machine.
Clock::time_point LocalTime(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

using test::ReadFile;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

class LogServiceTest : public ::testing::Test {
 protected:
  LogServiceTest() {
    log.SetClock([this] { return now; });
    log.SetFreeSpaceProbe([this](const char*, std::uint64_t& bytes) {
      ++diskChecks;
      bytes = freeBytes;
      return probeWorks;
    });
    log.SetFileName("Quorvel.log");
    EXPECT_TRUE(log.SetLogDirectory(ZoText(dir.str().c_str())));
  }

  std::string LogText() { return ReadFile(dir.path() / "Quorvel.log"); }

  test::TempDir dir;
  LogService log;
  Clock::time_point now = LocalTime(2024, 12, 31, 12);
  std::uint64_t freeBytes = 1ull << 32;
  bool probeWorks = true;
  int diskChecks = 0;
};

TEST_F(LogServiceTest, LevelZeroWritesOnlyForcedEntriesAndEmptyMessagesNever) {
  log.Write(ZoText("quiet"), false, nullptr, nullptr, false);
  EXPECT_FALSE(fs::exists(dir.path() / "Quorvel.log"));
  log.Write(ZoText(""), false, nullptr, nullptr, true);
  EXPECT_FALSE(fs::exists(dir.path() / "Quorvel.log"));
  log.Write(ZoText("forced\n"), false, nullptr, nullptr, true);
  EXPECT_EQ(LogText(), "forced\n");
  log.SetLoggingLevel(2);
  log.Write(ZoText(""), true, nullptr, nullptr, false);
  log.Write(ZoText("plain"), false, nullptr, nullptr, false);
  EXPECT_EQ(LogText(), "forced\nplain");
}

TEST_F(LogServiceTest, OpeningWritesTheHeaderWithTheDate) {
  log.SetHeader("Version: 7.1.5 Process ID: 12");
  log.SetLoggingLevel(1);
  ASSERT_TRUE(log.Initialize());
  EXPECT_EQ(LogText(), "12/31/2024\t12:00:00\tVersion: 7.1.5 Process ID: 12\n");
  EXPECT_TRUE(log.Deinitialize());
}

TEST_F(LogServiceTest, LowDiskSpaceWritesTheWarningAndSwitchesLoggingOff) {
  test::EventCapture events;
  log.SetLoggingLevel(3);
  freeBytes = LogService::kLowDiskSpace;  // 5 MB exactly counts as full
  log.Write(ZoText("first"), true, nullptr, nullptr, false);
  EXPECT_EQ(log.GetLoggingLevel(), 0);
  const std::string text = LogText();
  ASSERT_EQ(text.rfind("Warning: Available disk space is getting low. Logging is off.\n", 0), 0u) << text;
  EXPECT_NE(text.find("\tfirst\n"), std::string::npos);
  EXPECT_TRUE(events.Has("Not enough disk space for logging"));

  log.Write(ZoText("dropped"), true, nullptr, nullptr, false);
  EXPECT_EQ(text, LogText());
  log.Write(ZoText("forced"), false, nullptr, nullptr, true);
  EXPECT_EQ(text + "forced", LogText());
}

TEST_F(LogServiceTest, WarningReplacesAnUnprefixedEntryAndAFailedQueryCountsAsFull) {
  log.SetLoggingLevel(1);
  probeWorks = false;
  log.Write(ZoText("raw entry"), false, nullptr, nullptr, false);
  EXPECT_EQ(LogText(), "Warning: Available disk space is getting low. Logging is off.\n");
  EXPECT_EQ(log.GetLoggingLevel(), 0);
}

TEST_F(LogServiceTest, DiskIsCheckedOnTheFirstWriteAndThenEvery9999th) {
  log.SetLoggingLevel(1);
  for (int i = 0; i < 10000; ++i) log.Write(ZoText("x"), false, nullptr, nullptr, false);
  EXPECT_EQ(diskChecks, 2);
  EXPECT_EQ(LogText().size(), 10000u);
}

TEST_F(LogServiceTest, RealFreeSpaceQueryReadsTheVolume) {
  std::uint64_t bytes = 0;
  ASSERT_TRUE(LogService::QueryFreeSpace(dir.str().c_str(), bytes));
  EXPECT_GT(bytes, 0u);
  EXPECT_FALSE(LogService::QueryFreeSpace((dir.str() + "/missing").c_str(), bytes));
}

TEST_F(LogServiceTest, ADayChangeRotatesWithYesterdaysDate) {
  log.SetHeader("HEAD");
  log.SetLoggingLevel(1);
  log.Write(ZoText("old day\n"), false, nullptr, nullptr, false);
  now = LocalTime(2025, 1, 1, 0, 0, 5);
  log.Write(ZoText("new day\n"), false, nullptr, nullptr, false);
  // The entry that noticed the change still went to the old file.
  EXPECT_EQ(ReadFile(dir.path() / "Quorvel_31-12-2024.log"),
            "12/31/2024\t12:00:00\tHEAD\nold day\nnew day\n");
  EXPECT_EQ(LogText(), "01/01/2025\t00:00:05\tHEAD\n");

  log.Write(ZoText("later\n"), false, nullptr, nullptr, false);
  EXPECT_EQ(LogText(), "01/01/2025\t00:00:05\tHEAD\nlater\n");
}

TEST_F(LogServiceTest, ATakenDatedNameGetsANumberAndIsNeverOverwritten) {
  {
    std::ofstream(dir.path() / "Quorvel_31-12-2024.log") << "earlier";
    std::ofstream(dir.path() / "Quorvel_31-12-2024_1.log") << "earlier 1";
  }
  log.SetLoggingLevel(1);
  log.Write(ZoText("a"), false, nullptr, nullptr, false);
  now = LocalTime(2025, 1, 1, 9);
  log.Write(ZoText("b"), false, nullptr, nullptr, false);
  EXPECT_EQ(ReadFile(dir.path() / "Quorvel_31-12-2024.log"), "earlier");
  EXPECT_EQ(ReadFile(dir.path() / "Quorvel_31-12-2024_1.log"), "earlier 1");
  EXPECT_EQ(ReadFile(dir.path() / "Quorvel_31-12-2024_2.log"), "ab");
}

TEST_F(LogServiceTest, ANameWithoutADotRotatesToNameUnderscoreDate) {
  const fs::path dotted = dir.path() / "logs.d";
  log.SetFileName("server");
  ASSERT_TRUE(log.SetLogDirectory(ZoText(dotted.c_str())));
  log.SetLoggingLevel(1);
  log.Write(ZoText("a"), false, nullptr, nullptr, false);
  now = LocalTime(2025, 1, 1, 9);
  log.Write(ZoText("b"), false, nullptr, nullptr, false);
  EXPECT_EQ(ReadFile(dotted / "server_31-12-2024"), "ab");
}

TEST_F(LogServiceTest, SameDayOfAnotherYearStillRotates) {
  now = LocalTime(2025, 1, 1, 12);
  log.SetLoggingLevel(1);
  log.Write(ZoText("a"), false, nullptr, nullptr, false);
  now = LocalTime(2026, 1, 1, 12);
  log.Write(ZoText("b"), false, nullptr, nullptr, false);
  EXPECT_EQ(ReadFile(dir.path() / "Quorvel_31-12-2025.log"), "ab");
}

TEST_F(LogServiceTest, ChangingTheDirectoryMovesLoggingAndNeverTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  log.SetLoggingLevel(1);
  log.Write(ZoText("one"), false, nullptr, nullptr, false);

  const fs::path next = dir.path() / "next";
  {
    fs::create_directory(next);
    std::ofstream(next / "Quorvel.log") << "left over";
  }
  ASSERT_TRUE(log.SetLogDirectory(ZoText(next.c_str())));
  EXPECT_EQ(fs::current_path(), before);
  log.Write(ZoText("two"), false, nullptr, nullptr, false);
  EXPECT_EQ(LogText(), "one");
  // A file of the log's name in the new directory gets today's date.
  EXPECT_EQ(ReadFile(next / "Quorvel_31-12-2024.log"), "left over");
  EXPECT_EQ(ReadFile(next / "Quorvel.log"), "two");

  // The same directory again changes nothing.
  ASSERT_TRUE(log.SetLogDirectory(ZoText(next.c_str())));
  log.Write(ZoText("three"), false, nullptr, nullptr, false);
  EXPECT_EQ(ReadFile(next / "Quorvel.log"), "twothree");

  // A missing directory is made, one level.
  const fs::path made = dir.path() / "made";
  ASSERT_TRUE(log.SetLogDirectory(ZoText(made.c_str())));
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(LogServiceTest, AnUnusableDirectoryFailsAndLogsGoToTheFileNameAlone) {
  test::EventCapture events;
  EXPECT_FALSE(log.SetLogDirectory(ZoText("")));
  EXPECT_EQ(log.GetLogDirectory(), ZoText(dir.str().c_str()));
  const fs::path deep = dir.path() / "no" / "such";
  EXPECT_FALSE(log.SetLogDirectory(ZoText(deep.c_str())));
  EXPECT_TRUE(events.Has("Set Log Directory failed"));
  EXPECT_EQ(log.GetLogDirectory().GetSize(), 0u);
  EXPECT_EQ(log.GetLogPath(), ZoText("Quorvel.log"));
}

TEST_F(LogServiceTest, LogLineHasNineColumnsAndNeverTheUserReferenceInClear) {
  ServerStatistics* none = nullptr;
  log.SetStatistics(none);
  now = LocalTime(2024, 3, 7, 9, 5, 2) + std::chrono::milliseconds(45);
  test::FakeServiceRequest request;
  request.attributes[kAttributeClientIp] = "10.1.2.3";
  request.userReference = "A1B2C3D4E5F60718293A4B5C";
  request.hasElapsedTimer = true;
  request.elapsedStart = GetTickCountEx() - 1500;

  ZoText line;
  log.FormatLogLine(line, ZoText("message"), nullptr, &request, true);
  const std::vector<std::string> columns = Split(line.GetTextEx(), '\t');
  ASSERT_EQ(columns.size(), 9u) << line.GetTextEx();
  EXPECT_EQ(columns[0], "03/07/2024");
  EXPECT_EQ(columns[1], "09:05:02.45");
  EXPECT_EQ(columns[2], "10.1.2.3");
  EXPECT_EQ(columns[3].size(), 12u);
  EXPECT_EQ(std::string(line.GetTextEx()).find(request.userReference), std::string::npos);
  EXPECT_EQ(columns[3], log.DigestUserReference(ZoText(request.userReference.c_str())).GetTextEx());
  EXPECT_NE(columns[3], log.DigestUserReference(ZoText("A1B2C3D4E5F60718293A4B5D")).GetTextEx());
  EXPECT_EQ(columns[3], log.DigestUserReference(ZoText(request.userReference.c_str())).GetTextEx());
  // The same on every thread; another service's key gives another digest.
  std::string elsewhere;
  std::thread([&] { elsewhere = log.DigestUserReference(ZoText(request.userReference.c_str())).GetTextEx(); })
      .join();
  EXPECT_EQ(elsewhere, columns[3]);
  LogService other;
  EXPECT_NE(other.DigestUserReference(ZoText(request.userReference.c_str())).GetTextEx(), columns[3]);
  EXPECT_EQ(log.DigestUserReference(ZoText(request.userReference.c_str())).GetTextEx(), columns[3]);
  EXPECT_EQ(columns[4], "4242");
  EXPECT_EQ(columns[5], "");  // no statistics block
  EXPECT_GE(std::stoul(columns[6]), 1500u);
  EXPECT_EQ(columns[7], "");
  EXPECT_EQ(columns[8], "message\n");
}

TEST_F(LogServiceTest, LogLineWithoutRequestCarriesTheAlternativeText) {
  const ZoText alternative("scheduler");
  ZoData out;
  log.FormatLogLine(out, ZoText("tick"), &alternative, nullptr, true);
  const std::string line(out.GetData(), out.GetDataSize());
  const std::vector<std::string> columns = Split(line, '\t');
  ASSERT_EQ(columns.size(), 9u);
  EXPECT_EQ(columns[2], "");
  EXPECT_EQ(columns[3], "scheduler");
  EXPECT_EQ(columns[4], "");
  EXPECT_EQ(columns[6], "");
  EXPECT_EQ(columns[8], "tick\n");

  test::FakeServiceRequest noTimer;
  ZoText second;
  log.FormatLogLine(second, ZoText("m"), &alternative, &noTimer, false);
  const std::vector<std::string> more = Split(second.GetTextEx(), '\t');
  EXPECT_EQ(more[3], "scheduler");
  EXPECT_EQ(more[6], "");
}

TEST_F(LogServiceTest, DebugRowIsEncodedAndSplitsTheSection) {
  test::FakeServiceRequest request;
  request.hasElapsedTimer = true;
  request.elapsedStart = GetTickCountEx();
  ZoText row;
  log.FormatDebugRow(row, "[SQL] select <b>  ", &request);
  const std::string text = row.GetTextEx();
  const std::string cell = "<td style=\"vertical-align:text-top;font-weight:bold;white-space:nowrap;\">";
  EXPECT_EQ(text.rfind("\n<tr>" + cell + "[SQL]</td>" + cell + "[", 0), 0u) << text;
  EXPECT_NE(text.find("]</td><td> select &lt;b&gt;</td></tr>"), std::string::npos) << text;

  ZoText plain;
  log.FormatDebugRow(plain, "no section", &request);
  EXPECT_EQ(std::string(plain.GetTextEx()).rfind("\n<tr><td></td>" + cell, 0), 0u);
  EXPECT_NE(std::string(plain.GetTextEx()).find("<td>no section</td></tr>"), std::string::npos);
}

TEST(LogServiceArguments, SettingIsKept) {
  LogService log;
  EXPECT_FALSE(log.GetLogArguments());
  log.SetLogArguments(true);
  EXPECT_TRUE(log.GetLogArguments());
}

}  // namespace
}  // namespace quorvel
