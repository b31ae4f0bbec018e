#pragma once
// The cron scheduler: a crontab file of five-field cron times and a URL per
// line; once a period the thread sends every URL that is due as an HTTP or
// HTTPS request. The replies are not used.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "collect/lists.h"
#include "net/http_requester.h"
#include "net/url_fetch_host.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/thread.h"

namespace quorvel::cron {

class Cron : public PeriodicThread {
 public:
  // One crontab line's call, shared by the events of the line.
  struct Action {
    bool fired = false;  // already sent in the current check
    bool https = false;
    ZoText host;
    ZoText port;
    ZoText path;
    // The line's own credentials: never sent to another line's host.
    ZoText userName;
    ZoText password;
  };

  // One point of a line's timetable; -1 stands for any value.
  struct Event {
    std::int64_t lastRun = 0;  // seconds since 1970; 0 = never
    int minute = -1;
    int hour = -1;
    int dayOfMonth = -1;
    int month = -1;      // 1 to 12
    int dayOfWeek = -1;  // 0 to 6, Sunday = 0
    Action* action = nullptr;
  };

  static constexpr unsigned kPeriod = 60000;  // ms

  // The file is loaded by the first check; the owner starts the thread.
  // The host (which must outlive the scheduler) gets the log lines of the
  // calls and gives the authorities HTTPS calls are checked against.
  Cron(net::UrlFetchHost& host, unsigned period, const char* crontabPath, const char* userAgent, const char* from);
  // Stops the thread (waiting up to 10000 ms) and deletes events and actions.
  ~Cron() override;
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // A new crontab and identity, loaded by the next check.
  void SetConfig(const char* crontabPath, const char* userAgent, const char* from);

  // One check at now (seconds since 1970, read in local time): loads a
  // pending file, then sends each due action once. Returns the calls made.
  int Check(std::time_t now);

  // The time the previous check ran (the creation time at first).
  std::int64_t GetLastCheck() const { return lastCheck_; }
  void SetLastCheck(std::int64_t seconds) { lastCheck_ = seconds; }

  // For the owner's reports and tests; read them only while no check runs.
  const collect::Lists<Event*>& GetEvents() const { return events_; }
  const collect::Lists<Action*>& GetActions() const { return actions_; }

 private:
  static bool PeriodicCheck(void* self);
  void Load();
  // Adds the events and the action of one crontab line; an invalid line
  // adds nothing.
  void ParseEntry(const std::string& line, const ZoText& path, std::vector<std::unique_ptr<Event>>& events);
  bool Send(Action& action);
  void DeleteAll();

  net::UrlFetchHost& host_;
  HttpRequester requester_;
  ZoText userAgent_;
  ZoText from_;
  collect::Lists<Event*> events_;
  collect::Lists<Action*> actions_;
  Mutex mutex_{Mutex::Private};
  ZoText pendingPath_;
  ZoText pendingUserAgent_;
  ZoText pendingFrom_;
  std::int64_t lastCheck_;
};

}  // namespace quorvel::cron
