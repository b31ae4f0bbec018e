/*
 * Runs a crontab on a periodic thread. SetConfig only parks a path and identity under the mutex;
 * the next Check has Load turn them into events and actions, then compares each event with the
 * local time and passes due actions to Send. Events point at actions they do not own, so both
 * lists are filled and emptied together. One requester serves all calls, one after another, and
 * its active count is raised only while Send runs.
 */
#include "server/cron.h"

#include <fstream>
#include <sstream>

#include "codec/secret_mask.h"
#include "net/http_win_inet_session.h"
#include "system/event_log.h"
#include "system/exceptions.h"

namespace quorvel::cron {

namespace {

constexpr unsigned kStopWaitMs = 10000;

// Uses localtime_r because localtime returns a buffer shared by the whole process, which another
// thread could overwrite.
std::tm LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

Cron::Cron(net::UrlFetchHost& host, unsigned period, const char* crontabPath, const char* userAgent, const char* from)
    : PeriodicThread(period, PeriodicCheck, this),
      host_(host),
      requester_(&host),
      pendingPath_(crontabPath),
      pendingUserAgent_(userAgent),
      pendingFrom_(from),
      lastCheck_(static_cast<std::int64_t>(std::time(nullptr))) {
  // Idle between calls: only a call in progress counts as a live requester.
  requester_.DecrementActiveCount();
}

Cron::~Cron() {
  // The thread must stop before the lists go, since a running Check walks the events and follows
  // their action pointers.
  SetStopRequested(true);
  WaitForThread(kStopWaitMs);
  DeleteAll();
  // The requester's own destructor counts it out once more.
  requester_.IncrementActiveCount();
}

void Cron::SetConfig(const char* crontabPath, const char* userAgent, const char* from) {
  // Load takes the same mutex, so it sees path, user agent and sender from one call, never a
  // mixture.
  MutexLock lock(mutex_);
  pendingPath_ = crontabPath;
  pendingUserAgent_ = userAgent;
  pendingFrom_ = from;
}

bool Cron::PeriodicCheck(void* self) {
  try {
    static_cast<Cron*>(self)->Check(std::time(nullptr));
  } catch (ExOSException*) {
    ReportSystemEvent(EVENT_FATAL, CATEGORY_RUNTIME,
                      "Crontab: An unrecoverable OS exception has been caught in the Cron Thread");
    // Rethrown after the report, so the exception still leaves the callback; other exception types
    // pass through unreported.
    throw;
  }
  return false;
}

void Cron::DeleteAll() {
  // Several events can share one action, so actions are deleted through their own list and never
  // through an event.
  for (Event* event : events_) delete event;
  events_.removeAll();
  for (Action* action : actions_) delete action;
  actions_.removeAll();
}

void Cron::Load() {
  MutexLock lock(mutex_);
  // An empty pending path means nothing new to load: the current events and identity stay in use.
  if (pendingPath_.GetSize() == 0) return;
  // The old timetable goes before the file is opened, so nothing is sent while a new file cannot
  // be read.
  DeleteAll();
  std::ifstream file(pendingPath_.GetTextEx());
  if (!file) return;  // tried again at the next check
  std::ostringstream content;
  content << file.rdbuf();
  const std::string text = content.str();

  std::vector<std::unique_ptr<Event>> events;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline.
    if (end == std::string::npos) end = text.size();
    size_t first = start;
    while (first < end && text[first] == '\r') ++first;
    const std::string line = text.substr(first, end - first);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    ParseEntry(line, pendingPath_, events);
  }
  // In file order; prepending from the back keeps the loading linear.
  for (auto it = events.rbegin(); it != events.rend(); ++it) events_.prepend(it->release());

  userAgent_ = pendingUserAgent_;
  from_ = pendingFrom_;
  ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Crontab: Loading %s", pendingPath_.GetTextEx());
  // The released pointers still count in size(), which is the number of events, not lines: "0,30 8
  // * * *" with a URL counts as 2.
  if (!events.empty())
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Crontab: Parsed %d entries", static_cast<int>(events.size()));
  else
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Crontab: %s not found or empty", pendingPath_.GetTextEx());
  // Clearing the path marks the file as loaded; otherwise each check would read it again.
  pendingPath_ = "";
  pendingUserAgent_ = "";
  pendingFrom_ = "";
}

bool Cron::Send(Action& action) {
  requester_.IncrementActiveCount();
  requester_.SetScheme(action.https ? "https" : "http");
  requester_.SetHost(action.host.GetTextEx());
  requester_.SetPort(action.port.GetTextEx());
  requester_.SetPath(action.path.GetTextEx());
  // Set on every call, even when empty, so the shared requester does not carry one line's
  // credentials to the next host.
  requester_.SetUserName(action.userName.GetTextEx());
  requester_.SetPassword(action.password.GetTextEx());
  requester_.SetUserAgent(userAgent_.GetTextEx());
  requester_.SetFrom(from_.GetTextEx());
  ZoText url;
  url.Format("%s://%s:%s%s", action.https ? "Https" : "Http", action.host.GetTextEx(), action.port.GetTextEx(),
             action.path.GetTextEx());
  // The log shows the address with its secret query values masked.
  codec::MaskSecretsInUrl(url);

  int result = 0;
  if (action.https) {
    WinInetSession session;
    result = SendWinInetRequest(session, requester_);
    CloseWinInetSession(session);
  } else {
    result = requester_.SendRequest();
  }
  requester_.Close();
  requester_.DecrementActiveCount();

  if (host_.GetLoggingLevel() >= 1) {
    ZoText line;
    line.Format(result < 0 ? "[Cron] Failed. Url: %s" : "[Cron] Sent. Url: %s", url.GetTextEx());
    host_.WriteLog(line);
  }
  return result >= 0;
}

int Cron::Check(std::time_t now) {
  Load();
  if (events_.isEmpty()) return 0;

  // The previous check's minute has to be read before lastCheck_ is overwritten.
  const int p = LocalTime(lastCheck_).tm_min;
  lastCheck_ = static_cast<std::int64_t>(now);
  const std::tm local = LocalTime(lastCheck_);
  const int m = local.tm_min;
  const int h = local.tm_hour;
  const int d = local.tm_mday;
  const int month = local.tm_mon + 1;
  const int w = local.tm_wday;

  for (Action* action : actions_) action->fired = false;
  int sent = 0;
  for (Event* event : events_) {
    // With p = 10 and m = 13, minutes 11 and 12 are caught up and 13 matches directly. With p = 59
    // and m = 1, minute 0 is caught up. The 59-second test stops a second send when two checks
    // fall in the same minute.
    const bool minuteDue =
        ((event->minute == -1 || event->minute == m) && lastCheck_ - event->lastRun > 59) ||
        (event->minute > p && event->minute < m) ||  // passed over since the previous check
        (event->minute == 0 && m < p);               // the hour turned since then
    // Every field must match, so day of month and day of week are combined with "and": "0 0 13 *
    // 5" runs only on a Friday the 13th. A caught-up minute is still tested against the current
    // hour and date.
    const bool due = minuteDue && (event->hour == -1 || event->hour == h) &&
                     (event->month == -1 || event->month == month) &&
                     (event->dayOfWeek == -1 || event->dayOfWeek == w) &&
                     (event->dayOfMonth == -1 || event->dayOfMonth == d) && !event->action->fired;
    if (!due) continue;
    Send(*event->action);
    // Set whatever Send returned, so a failed call waits for its next due time.
    event->action->fired = true;
    event->lastRun = lastCheck_;
    ++sent;
  }
  return sent;
}

}  // namespace quorvel::cron
