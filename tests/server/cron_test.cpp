// The cron scheduler: crontab lines, the timetable on a faked clock, and the
// calls it makes to a real nginx.
#include "server/cron.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "net/http/nginx_suite.h"
#include "support/fetch_host.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Keeps the log lines in memory so that tests can compare their exact text.
class LogHost : public test::FetchHost {
 public:
  int GetLoggingLevel() override { return 1; }
  void WriteLog(const ZoText& line) override { lines.push_back(line.GetTextEx()); }
  std::vector<std::string> lines;
};

// Local time on Monday 8 January 2024 (day 13 is a Saturday).
std::time_t At(int day, int hour, int minute, int second = 0) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so these two lines mean January 2024.
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies, so the hour stays as
  // given in the local time zone.
  local.tm_isdst = -1;
  return std::mktime(&local);
}
constexpr int kMonday = 8;
constexpr int kSaturday = 13;

class CronTest : public test::NginxSuite {
 protected:
  // The HTTPS calls need the test server's authority file to accept its certificate.
  void SetUp() override { host_.authorities = server_->AuthorityFile(); }

  std::string Crontab(const std::string& text) {
    // The counter gives every crontab its own file, so a test can hold several schedulers, or
    // switch files, without overwriting an earlier one.
    const std::string path = dir_.file("crontab" + std::to_string(++files_));
    test::WriteFile(path, text);
    return path;
  }
  static std::string Url(const std::string& path) { return server_->Url(path); }
  // A scheduler that has loaded its file (at a time when nothing is due)
  // and whose previous check was at last.
  std::unique_ptr<cron::Cron> Loaded(const std::string& text, std::time_t last) {
    auto c = std::make_unique<cron::Cron>(host_, cron::Cron::kPeriod, Crontab(text).c_str(), "Cron Agent",
                                          "cron@example.com");
    c->SetLastCheck(At(1, 0, 0));
    c->Check(At(1, 0, 0) + 30);  // loads; only "any minute" lines could be due
    // This has to follow the loading check, so that the test's next Check looks at the span
    // starting from last.
    c->SetLastCheck(last);
    // Drops what loading logged, so lines[0] is the first line from the test's own checks. The
    // host is shared, so a second call to this helper also drops lines logged through an earlier
    // scheduler.
    host_.lines.clear();
    return c;
  }

  test::TempDir dir_;
  int files_ = 0;
  LogHost host_;
};

TEST_F(CronTest, CrontabLines) {
  // Some accepted lines are due at the time checked, and their calls go to this refusing port. The
  // table is only about what gets loaded.
  const test::RefusingPort refusing;
  const std::string url = refusing.Url("/x");
  struct Case {
    std::string line;
    size_t events;
  };
  // The count is the product of the listed values: "0,30 8-9 * * 1-5" gives 2 minutes x 2 hours x
  // 5 weekdays = 20, and "1,2,3 * * 1-12 0" gives 3 x 12 x 1 = 36. A star counts as one value and
  // is not expanded. One bad field drops the whole line, and a range must rise, so 5-5 is refused.
  const Case cases[] = {
      {"*/5 * * * * " + url, 0},
      {"0,30 8-9 * * 1-5 " + url, 20},
      {"60 * * * * " + url, 0},
      {"5-5 * * * * " + url, 0},
      {"5-4 * * * * " + url, 0},
      {"5- * * * * " + url, 0},
      {",5 * * * * " + url, 0},
      {"5, * * * * " + url, 0},
      {"0-59 * * * * " + url, 60},
      {"0-59,7 * * * * " + url, 0},  // more values than minutes
      {"* 24 * * * " + url, 0},
      {"* * 0 * * " + url, 0},
      {"* * 32 * * " + url, 0},
      {"* * * 13 * " + url, 0},
      {"* * * * 7 " + url, 0},
      {"1,2,3 * * 1-12 0 " + url, 36},
      {"# * * * * * " + url, 0},
      {"* * * * *", 0},
      {"* * * * * ", 0},
      {"* * * * *\t" + url, 1},
      {"*  *\t* * *   " + url + "   trailing words", 1},
      {"\r\r* * * * * " + url + "\r", 1},
      {" * * * * * " + url, 0},
      {"* * * * * ftp://localhost/x", 0},
      {"* * * * * http:///no-host", 0},
      {"* * * * * not-a-url", 0},
  };
  for (const Case& c : cases) {
    cron::Cron scheduler(host_, cron::Cron::kPeriod, Crontab(c.line + "\n").c_str(), "", "");
    scheduler.Check(At(kMonday, 12, 0));
    EXPECT_EQ(scheduler.GetEvents().count(), c.events) << c.line;
    // An accepted line has one action however many events it yields; a refused line leaves no
    // action behind.
    EXPECT_EQ(scheduler.GetActions().count(), c.events > 0 ? 1u : 0u) << c.line;
  }
}

TEST_F(CronTest, EventsShareTheirLinesAction) {
  auto c = Loaded("0,30 8-9 * * 1-5 " + Url("/weekday") + "\n# a comment\n\n15 10 * * * " + Url("/other") + "\n",
                  At(kMonday, 7, 0));
  ASSERT_EQ(c->GetEvents().count(), 21u);
  ASSERT_EQ(c->GetActions().count(), 2u);
  // Actions are compared by address: the 20 events of the first line must point to the same
  // object, and the 21st event, from the other line, must not.
  const cron::Cron::Action* first = c->GetActions().first();
  int shared = 0;
  for (const cron::Cron::Event* event : c->GetEvents()) shared += event->action == first ? 1 : 0;
  EXPECT_EQ(shared, 20);
  // In nesting order: minutes outermost.
  const cron::Cron::Event* e = c->GetEvents().first();
  // The first event combines the lowest value of each list: minute 0, hour 8, weekday 1. The star
  // in the day of month is stored as -1.
  EXPECT_EQ(e->minute, 0);
  EXPECT_EQ(e->hour, 8);
  EXPECT_EQ(e->dayOfWeek, 1);
  EXPECT_EQ(e->dayOfMonth, -1);
}

TEST_F(CronTest, FiresAtItsMinutesOnWeekdays) {
  auto c = Loaded("0,30 8-9 * * 1-5 " + Url("/weekday") + "\n", At(kMonday, 7, 59));
  // The last check is set to 7:59 so that the first check of the loop, at 8:00:05, covers minute
  // 0.
  int calls = 0;
  for (int minute = 0; minute < 180; ++minute) {  // 8:00 to 10:59, one check a minute
    calls += c->Check(At(kMonday, 8, 0) + minute * 60 + 5);
  }
  EXPECT_EQ(calls, 4);  // 8:00, 8:30, 9:00, 9:30
  // Hour and minute match the line here, so only the weekday can hold the call back: Saturday is
  // 6, outside 1-5.
  c->SetLastCheck(At(kSaturday, 8, 29, 30));
  EXPECT_EQ(c->Check(At(kSaturday, 8, 30, 5)), 0);
  EXPECT_TRUE(server_->WaitForAccess("GET /weekday "));
  ASSERT_FALSE(host_.lines.empty());
  EXPECT_EQ(host_.lines[0], "[Cron] Sent. Url: Http://localhost:" + std::to_string(server_->HttpPort()) + "/weekday");
  EXPECT_TRUE(server_->WaitForAccess("\"Cron Agent\" \"cron@example.com\""));
}

TEST_F(CronTest, LateChecksCatchUp) {
  // Minute 15 passed over between checks at 10:14 and 10:16.
  auto skipped = Loaded("15 * * * * " + Url("/fifteen") + "\n", At(kMonday, 10, 14));
  EXPECT_EQ(skipped->Check(At(kMonday, 10, 16)), 1);
  // The hour turned between checks at 10:59 and 11:01.
  auto turned = Loaded("0 * * * * " + Url("/hourly") + "\n", At(kMonday, 10, 59));
  EXPECT_EQ(turned->Check(At(kMonday, 11, 1)), 1);
  EXPECT_TRUE(server_->WaitForAccess("GET /fifteen "));
  EXPECT_TRUE(server_->WaitForAccess("GET /hourly "));
}

TEST_F(CronTest, OneCallPerLineAndMinute) {
  auto c = Loaded("* * * * * " + Url("/every") + "\n", At(kMonday, 10, 0));
  EXPECT_EQ(c->Check(At(kMonday, 10, 1)), 1);
  EXPECT_EQ(c->Check(At(kMonday, 10, 1, 40)), 0);  // ran within the last 59 seconds
  // This is 25 seconds after the previous check but 65 after the previous call, so the limit must
  // run from the call. A check that calls nothing must not extend it.
  EXPECT_EQ(c->Check(At(kMonday, 10, 2, 5)), 1);

  // Two due events of one line in one check: one call.
  auto both = Loaded("1,2 * * * * " + Url("/both") + "\n", At(kMonday, 10, 0));
  // The span covers minutes 1 and 2, so both events are due, but they share an action and the
  // first call holds back the second.
  EXPECT_EQ(both->Check(At(kMonday, 10, 2)), 1);
}

TEST_F(CronTest, HttpsCallsAreCheckedInFull) {
  const std::string good = server_->HttpsUrl("/cron-tls");
  const std::string selfSigned = "https://localhost:" + std::to_string(server_->SelfSignedPort()) + "/cron-self";
  auto c = Loaded("* * * * * " + good + "\n* * * * * " + selfSigned + "\n", At(kMonday, 10, 0));
  // Check counts the calls it attempted, so the one that fails on its certificate is included.
  EXPECT_EQ(c->Check(At(kMonday, 10, 1)), 2);
  EXPECT_TRUE(server_->WaitForAccess("GET /cron-tls ")) << server_->AccessLog();
  // The self-signed certificate is refused during the handshake, before a request is sent, so the
  // server has nothing to log for that path.
  EXPECT_EQ(server_->AccessLog().find("/cron-self"), std::string::npos);
  ASSERT_EQ(host_.lines.size(), 2u);
  EXPECT_EQ(host_.lines[0], "[Cron] Sent. Url: Https://localhost:" + std::to_string(server_->HttpsPort()) + "/cron-tls");
  EXPECT_EQ(host_.lines[1],
            "[Cron] Failed. Url: Https://localhost:" + std::to_string(server_->SelfSignedPort()) + "/cron-self");
}

TEST_F(CronTest, CredentialsStayWithTheirLine) {
  const std::string withCredentials = "http://" + std::string(test::NginxServer::kUser) + ":" +
                                      test::NginxServer::kPassword + "@localhost:" +
                                      std::to_string(server_->HttpPort()) + "/private/cron";
  // The order matters: the line with credentials runs first, so any left over would show up in the
  // plain request after it.
  auto c = Loaded("* * * * * " + withCredentials + "\n* * * * * " + Url("/plain-after-private") + "\n",
                  At(kMonday, 10, 0));
  EXPECT_EQ(c->Check(At(kMonday, 10, 1)), 2);
  ASSERT_TRUE(server_->WaitForAccess("GET /private/cron "));
  ASSERT_TRUE(server_->WaitForAccess("GET /plain-after-private "));
  const std::string log = server_->AccessLog();
  const size_t at = log.find("GET /plain-after-private ");
  // Cuts out the one log line of the plain request, since the log as a whole does contain
  // credentials. The wait above ensures that the search finds it.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_EQ(line.find("Basic"), std::string::npos) << line;
  // Proves that the log records credentials when they are sent; without this, their absence above
  // would mean little.
  EXPECT_NE(log.find("GET /private/cron 200 \"Basic "), std::string::npos) << log;
}

TEST_F(CronTest, MissingFileIsTriedAgainAndReloadsTakeEffect) {
  const std::string path = dir_.file("later.crontab");
  cron::Cron c(host_, cron::Cron::kPeriod, path.c_str(), "", "");
  c.SetLastCheck(At(kMonday, 10, 0));
  EXPECT_EQ(c.Check(At(kMonday, 10, 1)), 0);
  EXPECT_TRUE(c.GetEvents().isEmpty());
  test::WriteFile(path, "* * * * * " + Url("/appeared") + "\n");
  // The file is loaded and its due entry called within the same check.
  EXPECT_EQ(c.Check(At(kMonday, 10, 2)), 1);
  EXPECT_EQ(c.GetEvents().count(), 1u);

  c.SetConfig(Crontab("5 * * * * " + Url("/five") + "\n0 * * * * " + Url("/zero") + "\n").c_str(), "New Agent", "");
  // A count of 2 rather than 3 shows that the new file replaces the old entries. The old
  // every-minute line would have been due now, while minutes 5 and 0 are not.
  EXPECT_EQ(c.Check(At(kMonday, 10, 3)), 0);
  EXPECT_EQ(c.GetEvents().count(), 2u);
  EXPECT_EQ(c.Check(At(kMonday, 10, 5)), 1);
  // The first quoted field holds the authorization header, here absent and logged as a dash, and
  // the agent follows it.
  EXPECT_TRUE(server_->WaitForAccess("GET /five 404 \"-\" \"New Agent\"")) << server_->AccessLog();
}

TEST_F(CronTest, TheThreadCallsAnEveryMinuteEntry) {
  // A short period stands in for the minute; the first check comes at once.
  cron::Cron c(host_, 200, Crontab("* * * * * " + Url("/from-thread") + "\n").c_str(), "Thread Agent", "");
  ASSERT_EQ(c.StartNewThread(), 0);
  // Waiting for the request before asking for the stop ensures the thread has made a call. An
  // every-minute entry is due whatever the real clock says.
  EXPECT_TRUE(server_->WaitForAccess("GET /from-thread "));
  c.SetStopRequested(true);
  // The thread has to end before c goes out of scope, because it works on that object.
  EXPECT_EQ(c.WaitForThread(10000), Thread::Ended);
}

}  // namespace
}  // namespace quorvel
