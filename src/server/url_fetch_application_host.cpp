/*
 * Answers the fetch code's questions from the application it was built with, asking again at each
 * call so that changes take effect at once. Without a log service the level is 0 and log lines are
 * dropped.
 */
#include "server/url_fetch_application_host.h"

#include "server/application.h"
#include "server/logging_service.h"

namespace quorvel::server {

int ApplicationFetchHost::GetWorkerCount() { return static_cast<int>(application_.GetWorkerCount()); }

int ApplicationFetchHost::GetLoggingLevel() {
  LogService* log = application_.GetLogService();
  return log != nullptr ? log->GetLoggingLevel() : 0;
}

// The scheduler's lines: no request, so no request's columns.
void ApplicationFetchHost::WriteLog(const ZoText& line) {
  if (LogService* log = application_.GetLogService()) log->Write(line, true, nullptr, nullptr, false);
}

bool ApplicationFetchHost::LimitUrlThreads() {
  ZoText setting;
  // A setting that does not exist means no limit.
  return application_.GetSetting("LIMITURLTHREADS", setting) && setting.Compare("true") == 0;
}

}  // namespace quorvel::server
