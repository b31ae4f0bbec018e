#pragma once
// The request services that specifications, generators and the execution
// stack call. They reach the request and the tag engine through a link the
// request layer installs at start-up. Without a link, or for a null request,
// errors go nowhere, texts stay as they are and variables read as empty.
#include <cstddef>
#include <memory>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf {

class ActionFile;

class RequestLink {
 public:
  virtual ~RequestLink() = default;
  virtual void AddError(Request& request, int code, const char* detail) = 0;
  virtual size_t GetErrorCount(Request& request) = 0;
  // A unique key without prefix or suffix.
  virtual void GenerateUniqueKey(ZoText& out) = 0;
  // Replaces every metatag of the whole text by its result; script selects
  // the engine's script form.
  virtual void SubstituteMetaTags(Request& request, ZoText& text, bool script) = 0;
  // Fences the expression for the calculator, substitutes its metatags and
  // evaluates it in place with the request's number characters. 0 on
  // success; otherwise the text is "0" and -24 is recorded on the request.
  virtual int Calculate(Request& request, ZoText& expression) = 0;
  // 0, or a negative code (-2 when the variable does not exist).
  virtual int GetVariableText(Request& request, const ZoText& name, const ZoText& scope,
                              ZoText& out) = 0;
  // The text becomes a scalar variable (a reference text copies the variable).
  virtual int AssignFromText(Request& request, const ZoText& name, const ZoText& scope,
                             const ZoText& text) = 0;
  virtual int GetDebugLevel(Request& request) = 0;
  virtual void WriteDebugLog(Request& request, const ZoText& line) = 0;
  virtual void GetFeatureSwitch(Request& request, const ZoText& name, ZoText& out) = 0;
  // The file of a path, from the web-service layer for a web-service
  // request and from the application-file cache otherwise; resolved gets the
  // path the file was found at. Null when there is none.
  virtual std::shared_ptr<ActionFile> GetApplicationFile(Request* request, const ZoText& path,
                                                         ZoText& resolved) = 0;
  // Whether the process has its application object.
  virtual bool HasApplication() = 0;
};

// Installed once at start-up; null uninstalls.
void SetRequestLink(RequestLink* link);
RequestLink* GetRequestLink();

void RecordError(Request* request, int code, const char* detail = nullptr);
size_t ErrorCount(Request* request);
bool HasErrors(Request* request);
void NewUniqueKey(ZoText& out);
void SubstituteMetaTags(Request* request, ZoText& text, bool script = false);
int Calculate(Request* request, ZoText& expression);
int ReadVariableText(Request* request, const ZoText& name, const ZoText& scope, ZoText& out);
int AssignVariableText(Request* request, const ZoText& name, const ZoText& scope, const ZoText& text);
int DebugLevel(Request* request);
void WriteDebugLine(Request* request, const ZoText& line);
void ReadFeatureSwitch(Request* request, const ZoText& name, ZoText& out);
std::shared_ptr<ActionFile> ObtainApplicationFile(Request* request, const ZoText& path, ZoText& resolved);
bool ProcessHasApplication();

}  // namespace quorvel::zaf
