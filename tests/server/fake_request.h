/*
 * Keeps what server code passes through the RequestHost interface in public fields and answers its
 * queries from them. A test sets the response head, output and debug level beforehand, then
 * inspects the recorded attributes, paths and log lines.
 */
#pragma once
// A worker's request reduced to what the server side of a request touches.
#include <string>
#include <vector>

#include "server/request_host.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::test {

class FakeRequest : public server::RequestHost {
 public:
  void SetRequestAttribute(int index, const char* characters, unsigned long length) override {
    // A null pointer or an index outside 0 to 26 leaves the slot and its flag as they were.
    if (characters == nullptr || index < 0 || index > 26) return;
    attributes[index].assign(characters, length);
    set[index] = true;
  }
  void SetHeadRequest(bool value) override { head = value; }
  bool IsHeadRequest() const override { return head; }
  bool IsHeadSent() const override { return headSent; }
  void SetHeadSent(bool sent) override { headSent = sent; }
  void SetRoutingPrefix(const ZoText& prefix) override { routing = prefix.GetTextEx(); }
  void SetClientName(const ZoText& name) override { clientName = name.GetTextEx(); }
  void SetRequestPaths(const server::RequestPaths& value) override { paths = value; }
  void GetResponseHead(ZoText& out) override { out = responseHead.c_str(); }
  // The reference is to the member itself, so a later SetOutput or Reset changes what its holder
  // sees.
  const ZoData& GetOutput() override { return output; }
  int GetDebugLevel() override { return debugLevel; }
  void WriteDebugLog(const ZoText& line, int, bool) override { debugLines.emplace_back(line.GetTextEx()); }

  void SetOutput(const std::string& text) { output.SetEqualTo(text.data(), text.size()); }

  // What a request's reset clears between requests.
  void Reset() {
    // Paths, response head, debug level and collected log lines survive this reset.
    for (int i = 0; i < 27; ++i) {
      attributes[i].clear();
      set[i] = false;
    }
    head = headSent = false;
    routing.clear();
    clientName.clear();
    output.Clear();
  }

  std::string attributes[27];
  // Tells an attribute given with length 0 from one not given, since both strings are empty.
  bool set[27] = {};
  bool head = false;
  bool headSent = false;
  std::string routing;
  std::string clientName;
  server::RequestPaths paths;
  std::string responseHead = "Status: 200\r\n";
  ZoData output;
  int debugLevel = 0;
  std::vector<std::string> debugLines;
};

}  // namespace quorvel::test
