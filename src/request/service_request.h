#pragma once
// What the server's services need of the request that calls them: its
// identity for log lines, its paths and connector for files, its errors and
// debug log, the tag engine's metatag evaluation and its output state. The
// request object derives from this interface, so the services build and are
// tested without the request subsystem.
#include <cstddef>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::zaf {
class ActionNode;
}

namespace quorvel {

class ApplicationFile;

// Request attribute indexes the services read.
inline constexpr int kAttributePostArgs = 2;
inline constexpr int kAttributeClientIp = 17;

// How one metatag pass treats its text.
class ParsedTextForm;

struct MetaTagPass {
  // Results of the metatags are HTML-encoded.
  bool htmlEncode = false;
  // Every value the pass inserts that comes from the request (arguments,
  // cookies, headers, error texts and details that echo input) goes through
  // NeutraliseRequestText, so that no later pass reads it as a tag and the
  // page shows it as text.
  bool neutraliseRequestText = false;
  // The text goes to the browser: a tag that yields an array, a document or
  // an object shows it, never the internal reference that names it.
  bool showVariables = false;
  // The text's parsed form, when the text is a cached one's.
  const ParsedTextForm* parsedForm = nullptr;
};

class ServiceRequest {
 public:
  virtual ~ServiceRequest() = default;

  // --- identity and timing ---
  // One of the 27 request attributes; any other index empties out.
  virtual void GetRequestAttribute(int index, ZoText& out) = 0;
  virtual void GetUserReference(ZoText& out) = 0;
  // The OS thread id of the worker thread that runs the request.
  virtual long GetThreadId() = 0;
  // The start tick of a named request timer such as "ELAPSED"; false when
  // the request has no such timer.
  virtual bool GetTimer(const char* name, unsigned* start) = 0;

  // --- debug log and errors ---
  virtual int GetDebugLevel() = 0;
  virtual void WriteDebugLog(const ZoText& line, int level, bool forced) = 0;
  // WriteDebugLog of the formatted line at level 1, not forced.
  void WriteDebugLogF(const char* format, ...) QUORVEL_PRINTF(2, 3);
  virtual void AddError(int code, const char* detail) = 0;
  virtual size_t GetErrorCount() = 0;

  // --- connector and path texts (URL texts end in '/') ---
  virtual bool HasConnection() = 0;
  // Fetches a file from the connector's side.
  virtual bool GetNetworkFile(const ZoText& path, ZoData& contents) = 0;
  virtual void GetClientName(ZoText& out) = 0;
  virtual void GetWebRoot(ZoText& out) = 0;
  virtual void GetDomain(ZoText& out) = 0;
  virtual void GetCurrentDirectory(ZoText& out) = 0;
  virtual void GetVirtualDirectoryPrefix(ZoText& out) = 0;
  virtual void GetBaseDirectory(ZoText& out) = 0;
  virtual void GetTimestampFormat(ZoText& out) = 0;

  // --- tag engine and variables ---
  // Evaluates every metatag of the whole text in place.
  virtual void SubstituteMetaTags(ZoText& text, const MetaTagPass& pass) = 0;
  // A variable read without a scope (the store's search order); 0 when
  // found, -2 when it does not exist, another negative code otherwise.
  virtual int GetVariableText(const ZoText& name, ZoText& out) = 0;

  // --- output state read and written by the results generator ---
  virtual bool IsWebServiceCall() = 0;
  // Set while a class-file method runs for a script call.
  virtual bool IsClassMethodCall() = 0;
  virtual bool GetReplaceOutput() = 0;
  virtual void SetReplaceOutput(bool replace) = 0;
  // Whether the request's errors were cleared during the run.
  virtual bool HasClearedErrors() = 0;
  // Clears the three per-output flags.
  virtual void ClearOutputFlags() = 0;
  virtual void SetNextAction(zaf::ActionNode* action) = 0;
  // The default error page text (the configured error file evaluated for
  // the request); cleared first.
  virtual void GetDefaultErrorText(ZoText& out) = 0;
  // The application or class file of the current execution-stack frame.
  virtual ApplicationFile* GetCurrentActionFile() = 0;
};

}  // namespace quorvel
