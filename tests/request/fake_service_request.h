/*
 * Stands in for the request that the services work on. Most getters hand out a public field, and
 * the other calls fill lists or set flags for the test to check. SubstituteMetaTags holds the real
 * logic: it replaces listed tags by plain search and encodes the values as the pass asks. Nothing
 * is reset between calls, so one test can look at several runs together.
 */
#pragma once
// A request for the services' tests: every text and flag is a field the
// test sets, and every call the services make is recorded.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/encode_decode.h"
#include "request/default_html.h"
#include "request/service_request.h"

namespace quorvel::test {

class FakeServiceRequest : public ServiceRequest {
 public:
  // Attributes, identity and timing.
  std::map<int, std::string> attributes;
  std::string userReference;
  long threadId = 4242;
  bool hasElapsedTimer = false;
  unsigned elapsedStart = 0;

  // Debug log and errors.
  int debugLevel = 0;
  std::vector<std::string> debugLines;
  // AddError and the test fill the same list, and its size is the error count. Adding an entry
  // here puts the request in an error state.
  std::vector<std::pair<int, std::string>> errors;

  // Connector and paths.
  bool connected = true;
  std::map<std::string, std::string> networkFiles;  // full path -> contents
  // Holds each path asked for, including those that weren't found.
  std::vector<std::string> fetched;
  std::string clientName = "client";
  std::string webRoot = "/web/";
  std::string domain = "example.org";
  std::string currentDirectory = "/app/";
  std::string virtualPrefix;
  std::string baseDirectory = "/app/";
  std::string timestampFormat = "%Y-%m-%d %H:%M:%S";

  // Tag engine and variables.
  std::vector<std::pair<std::string, MetaTagPass>> passes;
  // Replaces each key by its value in turn; values marked as request data
  // are neutralised when the pass asks for it.
  std::vector<std::pair<std::string, std::string>> tags;
  std::map<std::string, std::string> requestData;  // tag -> value from the request
  std::map<std::string, std::string> variables;

  // Output state.
  bool webServiceCall = false;
  bool classMethodCall = false;
  bool replaceOutput = false;
  bool clearedErrors = false;
  int outputFlagClears = 0;
  zaf::ActionNode* nextAction = nullptr;
  std::string defaultErrorText;
  // Not owned: the file must outlive its use through this request.
  ApplicationFile* currentFile = nullptr;

  void GetRequestAttribute(int index, ZoText& out) override {
    auto found = attributes.find(index);
    out = found == attributes.end() ? "" : found->second.c_str();
  }
  void GetUserReference(ZoText& out) override { out = userReference.c_str(); }
  long GetThreadId() override { return threadId; }
  // Answers to the exact name ELAPSED, and then just while hasElapsedTimer is set. Otherwise start
  // is left untouched.
  bool GetTimer(const char* name, unsigned* start) override {
    if (std::string(name) != "ELAPSED" || !hasElapsedTimer) return false;
    *start = elapsedStart;
    return true;
  }
  int GetDebugLevel() override { return debugLevel; }
  // Keeps the text of the line and drops the other two arguments.
  void WriteDebugLog(const ZoText& line, int, bool) override { debugLines.emplace_back(line.GetTextEx()); }
  // A null detail is stored as empty text, since a std::string can't be built from a null pointer.
  void AddError(int code, const char* detail) override { errors.emplace_back(code, detail ? detail : ""); }
  size_t GetErrorCount() override { return errors.size(); }
  bool HasConnection() override { return connected; }
  // When the path is unknown, contents stays as it was.
  bool GetNetworkFile(const ZoText& path, ZoData& contents) override {
    fetched.emplace_back(path.GetTextEx());
    auto found = networkFiles.find(path.GetTextEx());
    if (found == networkFiles.end()) return false;
    contents.SetEqualTo(found->second.data(), found->second.size());
    return true;
  }
  void GetClientName(ZoText& out) override { out = clientName.c_str(); }
  void GetWebRoot(ZoText& out) override { out = webRoot.c_str(); }
  void GetDomain(ZoText& out) override { out = domain.c_str(); }
  void GetCurrentDirectory(ZoText& out) override { out = currentDirectory.c_str(); }
  void GetVirtualDirectoryPrefix(ZoText& out) override { out = virtualPrefix.c_str(); }
  void GetBaseDirectory(ZoText& out) override { out = baseDirectory.c_str(); }
  void GetTimestampFormat(ZoText& out) override { out = timestampFormat.c_str(); }
  void SubstituteMetaTags(ZoText& text, const MetaTagPass& pass) override;
  // Returns -2 for an unknown name and leaves out unchanged.
  int GetVariableText(const ZoText& name, ZoText& out) override {
    auto found = variables.find(name.GetTextEx());
    if (found == variables.end()) return -2;
    out = found->second.c_str();
    return 0;
  }
  bool IsWebServiceCall() override { return webServiceCall; }
  bool IsClassMethodCall() override { return classMethodCall; }
  bool GetReplaceOutput() override { return replaceOutput; }
  void SetReplaceOutput(bool replace) override { replaceOutput = replace; }
  bool HasClearedErrors() override { return clearedErrors; }
  // A counter rather than a flag, so a test can tell one clear per run from several.
  void ClearOutputFlags() override { ++outputFlagClears; }
  void SetNextAction(zaf::ActionNode* action) override { nextAction = action; }
  void GetDefaultErrorText(ZoText& out) override { out = defaultErrorText.c_str(); }
  ApplicationFile* GetCurrentActionFile() override { return currentFile; }
};

// Defined in a header, so it must stay inline for more than one source file to include it.
inline void FakeServiceRequest::SubstituteMetaTags(ZoText& text, const MetaTagPass& pass) {
  // Records the text as it was before any replacement, together with the settings of the pass.
  passes.emplace_back(text.GetTextEx(), pass);
  std::string s = text.GetTextEx();
  const auto replace = [&s](const std::string& tag, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains its own tag isn't
    // expanded again: with X standing for XX, aXb becomes aXXb and the search resumes at index 3.
    // A tag must not be empty, as it would match at every position and the loop would never end.
    for (size_t at = s.find(tag); at != std::string::npos; at = s.find(tag, at + value.size())) {
      s.replace(at, tag.size(), value);
    }
  };
  // Values inserted here are open to the tags later in the list, so the order of the entries
  // matters.
  for (const auto& [tag, value] : tags) {
    ZoText inserted(value.c_str());
    if (pass.htmlEncode) codec::EncodeDecode(&inserted).Encode(codec::EncodeDecode::kHtml);
    replace(tag, inserted.GetTextEx());
  }
  // Runs after the tags above, so text from the request isn't searched for them in this pass,
  // though the next pass would do so.
  for (const auto& [tag, value] : requestData) {
    ZoText inserted(value.c_str());
    // Neutralising takes the place of HTML encoding. Doing both would encode twice and turn &lt;
    // into &amp;lt;.
    if (pass.neutraliseRequestText) {
      NeutraliseRequestText(inserted);
    } else if (pass.htmlEncode) {
      codec::EncodeDecode(&inserted).Encode(codec::EncodeDecode::kHtml);
    }
    replace(tag, inserted.GetTextEx());
  }
  text = s.c_str();
}

}  // namespace quorvel::test
