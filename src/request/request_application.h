#pragma once
// What a request needs of the server's application object and its services:
// settings read at each request start, the active-request list, statistics,
// the idle pass, the application log and the caches. The server's
// application is reached through this interface, so the request core builds
// and is tested without the whole server.
#include <cstdint>
#include <memory>
#include <vector>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {

class ActionSpecification;
class ApplicationFiles;
class HTMLResultsGenerator;
class Request;
class RequestDataSources;
class RequestObjects;
class SoapEndpoint;
class ServerStatistics;
class TemplateEngine;
class VariableStoreService;
namespace email {
class EmailService;
}
namespace net {
class UrlFetchHost;
}

class RequestApplication {
 public:
  virtual ~RequestApplication() = default;

  // --- settings of the system scope ---
  virtual void GetUserKey(ZoText& out) = 0;
  virtual void GetAltUserKey(ZoText& out) = 0;
  // The application's defaults for the date, time and timestamp formats.
  virtual void GetDefaultDateFormat(ZoText& out) { out = "%m/%d/%Y"; }
  virtual void GetDefaultTimeFormat(ZoText& out) { out = "%H:%M:%S"; }
  virtual void GetDefaultTimestampFormat(ZoText& out) { out = "%m/%d/%Y %H:%M:%S"; }
  virtual void GetConfigurationName(ZoText& out) { out.Clear(); }

  // --- services; null when the server has none ---
  virtual VariableStoreService* GetVariableStoreService() = 0;
  virtual ServerStatistics* GetStatistics() { return nullptr; }
  // The service that opens mail sessions for pages and actions.
  virtual email::EmailService* GetEmailService() { return nullptr; }
  // The pooled connections of the data sources.
  virtual RequestDataSources* GetDataSources() { return nullptr; }
  // The service that answers SOAP calls.
  virtual SoapEndpoint* GetWebService() { return nullptr; }
  // The objects of the object service: creation and method calls.
  virtual RequestObjects* GetObjects() { return nullptr; }
  // The application and include files; null when the process has none.
  virtual ApplicationFiles* GetApplicationFiles() { return nullptr; }
  // The host of URL fetches; by default one with no limit, no log and the
  // system's authorities (request_fetch.cpp).
  virtual net::UrlFetchHost& GetUrlFetchHost();
  // User-Agent and From of the requests a page sends (either may stay empty).
  virtual void GetHttpIdentity(ZoText& userAgent, ZoText& from) {
    userAgent = "";
    from = "";
  }
  // The tag language engine; without one, templates are left as they are.
  virtual TemplateEngine* GetTemplateEngine() { return nullptr; }

  // --- active requests and statistics ---
  virtual void BeginRequest(Request& request) = 0;
  virtual void EndRequest(Request& request) = 0;
  virtual void RecordRequestTimes(unsigned read, unsigned process, unsigned finish,
                                  bool failed) = 0;
  // The idle pass: every service's maintenance on the calling worker
  // thread, skipped while the server stops.
  virtual void RunIdleTasks(Request& request) = 0;

  // --- application log ---
  // 0 (off) to 4.
  virtual int GetLoggingLevel() { return 0; }
  // Whether the START line carries the request's arguments.
  virtual bool IsLogArgumentsOn() { return false; }
  // Appends one application-log line to out: date and time, the client
  // address, the user reference (when useUserReference) or nothing, the
  // worker thread, the active requests, the milliseconds since the request's
  // "ELAPSED" timer, and the message.
  virtual void FormatLogLine(Request& request, ZoData& out, const ZoText& message,
                             bool useUserReference);
  // What the log shows of a user reference: never the reference itself,
  // which is the key to the user's variables.
  virtual void DigestUserReference(const ZoText& /*reference*/, ZoText& out) { out = "(user reference)"; }
  // Writes a formatted line to the application log (forced: whatever the
  // level, as long as the log is open).
  virtual void WriteLog(const ZoData& /*line*/, bool /*forced*/) {}
  // Appends one row of the debug table for the line to rows: the line's
  // bracketed section word, the milliseconds since the request's "ELAPSED"
  // timer, and the rest of the line HTML-encoded.
  virtual void FormatDebugRow(Request& request, const ZoText& line, ZoData& rows);

  // --- processing ---
  // Whether the server's state lets a request for path run; otherwise false
  // with the refusal code (-1070, -1071, -1072).
  virtual bool CheckServerState(const ZoText& /*path*/, int& /*code*/) { return true; }
  // The domain that the server's domain table gives for a server name;
  // out unchanged when none matches.
  virtual void MapDomain(const ZoText& /*serverName*/, ZoText& /*out*/) {}
  // The key of the application serving path in domain; false and an empty
  // key when none applies.
  virtual bool FindApplicationKey(ZoText& key, const ZoText& /*path*/, const ZoText& /*domain*/) {
    key.Clear();
    return false;
  }
  // A new results generator for the request, an action (or null) and a
  // data source (or null).
  virtual std::unique_ptr<HTMLResultsGenerator> CreateResultsGenerator(
      Request& request, const ActionSpecification* action, const void* dataSource);

  // --- caches ---
  // Drops every cached application, include and web-service file.
  virtual void FlushAllCaches() {}
  // Entries and byte sizes of the three file caches: application files,
  // include files, web-service descriptions.
  struct CacheFigures {
    size_t entries[3] = {0, 0, 0};
    uint64_t bytes[3] = {0, 0, 0};
  };
  virtual void GetCacheFigures(CacheFigures& /*figures*/) {}
  // Empties cached files of the request's connector and web root: types
  // "all", "zaf", "include" or "webservice", under path, or the one named
  // file; the number removed.
  virtual size_t PurgeCache(Request& /*request*/, const ZoText& /*path*/, const ZoText& /*types*/,
                            const ZoText& /*name*/) {
    return 0;
  }
  // One row per cached file of the request's connector and web root under
  // path (all when empty): path, kind, domain, size and last use.
  virtual void ListCachedFiles(Request& /*request*/, const ZoText& /*path*/, const ZoText& /*types*/,
                               std::vector<std::vector<ZoText>>& /*rows*/) {}

  // --- configuration and applications ---
  // Reads the configuration file again and applies it; false when it
  // cannot be read.
  virtual bool ReloadConfiguration(Request& /*request*/) { return false; }
  // The registered application of a key: its path, name and key (each
  // optional); false when the registry is off or has no such application.
  virtual bool GetApplicationInfo(const ZoText& /*key*/, ZoText* /*path*/, ZoText* /*name*/,
                                  ZoText* /*keyOut*/) {
    return false;
  }
};

}  // namespace quorvel
