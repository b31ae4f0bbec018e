// The request's input over any bytes, as a served request reads it: search
// arguments, posted arguments (URL-encoded, or multipart with the content
// type given), cookies and the user reference. The input is "search NUL
// post NUL content type NUL cookie".
#include <cstddef>
#include <cstdint>
#include <string>

#include "request/test_application.h"

using namespace quorvel;

namespace {

class FuzzRequest : public test::OfflineRequest {
 public:
  using OfflineRequest::OfflineRequest;
  void ReadRequest() override {
    for (int i = 0; i < 4; ++i) SetRequestAttribute(kAttributes[i], parts[i].data(), parts[i].size());
  }
  // What the request does with its input before it runs the document.
  void ProcessRequest() override {
    ParseSearchArguments();
    ParsePostArguments();
    ParseCookies();
    ZoText value;
    for (const auto& entry : AllArguments().Entries()) GetArgument(entry.name, value);
    GetPostArgumentFileName(ZoText("up"), value);
  }
  static constexpr int kAttributes[4] = {kAttrHttpSearchArgs, kAttrPostArgs, kAttrContentType, kAttrHttpCookie};
  std::string parts[4];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TestApplication* application = [] {
    auto* made = new test::TestApplication;
    made->userKey = "fuzz";
    made->altUserKey = "";
    return made;
  }();
  FuzzRequest request(*application);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part < 3) {
      ++part;
      continue;
    }
    request.parts[part] += static_cast<char>(data[i]);
  }
  request.Serve();
  return 0;
}
