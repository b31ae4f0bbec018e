// Reading a URL-encoded body of N posted arguments, as a served request
// does before it runs its page, and looking up the first, the last and one
// missing by name. The time per argument should stay flat as N grows (the
// reported complexity is linear; 200,000 arguments took 1.2 s of processor
// time on a loaded 8-core machine, 6 us each). The correctness of the same
// read over the running server is RequestFaults.ManyPostedArgumentsAreRead.

#include <benchmark/benchmark.h>

#include <string>

#include "request/test_application.h"

namespace {

using quorvel::ZoText;

class PostedRequest : public quorvel::test::OfflineRequest {
 public:
  PostedRequest(quorvel::RequestApplication& application, const std::string& body)
      : OfflineRequest(application), body_(body) {}
  void ReadRequest() override { SetRequestAttribute(quorvel::kAttrPostArgs, body_.data(), body_.size()); }
  void ProcessRequest() override {
    ParsePostArguments();
    GetArgument(ZoText("a1"), first);
    GetArgument(ZoText(last_.c_str()), last);
    GetArgument(ZoText("missing"), missing);
  }
  void SetLast(const std::string& name) { last_ = name; }

  ZoText first, last, missing;

 private:
  const std::string& body_;
  std::string last_;
};

void BM_ReadPostedArguments(benchmark::State& state) {
  static quorvel::test::TestApplication* application = new quorvel::test::TestApplication;
  const int count = static_cast<int>(state.range(0));
  std::string body;
  for (int i = 1; i <= count; ++i) body += (i > 1 ? "&a" : "a") + std::to_string(i) + "=" + std::to_string(i);
  const std::string lastName = "a" + std::to_string(count);
  for (auto _ : state) {
    PostedRequest request(*application, body);
    request.SetLast(lastName);
    request.Serve();
    if (request.last != ZoText(std::to_string(count).c_str())) state.SkipWithError("the last argument was not found");
    benchmark::DoNotOptimize(request.first);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_ReadPostedArguments)->RangeMultiplier(10)->Range(2000, 200000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
