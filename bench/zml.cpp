// Substitution of a realistic page: a few hundred tags of every form
// (long tags with encodings, @@ shortcuts, nested attributes, calculations,
// nested conditional blocks and block tags) in tags per second. The tags
// are the engine tests' stand-ins for the built-in ones.

#include <benchmark/benchmark.h>

#include <string>

#include "../tests/zml/engine_fixture.h"

namespace {

using quorvel::ZoText;
using quorvel::zmltest::EngineApplication;
using quorvel::zmltest::EngineRequest;

// One product row of a listing: about twenty tags, two levels of blocks.
std::string Row(int i) {
  const std::string n = std::to_string(i);
  return "<tr class=\"row" + n + "\">\n"
         "  <td><@VAR name ENCODING=HTML></td><td>@@price</td>\n"
         "  <td><@CALC EXPR='@@price * " + n + " + 1' PRECISION=2></td>\n"
         "  <td><@UPPER STR='<@VAR name> <@VAR code>'></td>\n"
         "  <@IF EXPR='" + n + " % 3'>\n"
         "    <td><@VAR note ENCODING=MULTILINE></td>\n"
         "    <@IFEQUAL @@code 'AB-1'><td>match</td><@ELSE><td><@VAR code ENCODING=URL></td></@IF>\n"
         "  <@ELSEIF EXPR='@@price > 10'>\n"
         "    <td><@EXCLUDE>expensive <@VAR name></@EXCLUDE></td>\n"
         "  <@ELSE>\n"
         "    <td><@IFEMPTY @@missing>none<@ELSE>@@missing</@IF></td>\n"
         "  </@IF>\n"
         "  <td><@VAR note ENCODING=JSON></td><td>@@code</td>\n"
         "</tr>\n";
}

std::string Page(int rows) {
  std::string page = "<html><head><title><@VAR title ENCODING=HTML></title></head><body>\n<table>\n";
  for (int i = 0; i < rows; ++i) page += Row(i);
  page += "</table>\n<p>Total: <@CALC EXPR='@@price * " + std::to_string(rows) +
          "' PRECISION=2></p></body></html>\n";
  return page;
}

// Tags written on the page (closers and dividers are part of their blocks).
int64_t CountTags(const std::string& page) {
  int64_t count = 0;
  for (size_t at = 0; at + 1 < page.size(); ++at) {
    if (page[at] == '@' && page[at + 1] == '@') {
      ++count;
      ++at;
    } else if (page[at] == '<' && page[at + 1] == '@' &&
               page.compare(at, 7, "<@ELSE>") != 0 && page.compare(at, 9, "<@ELSEIF ") != 0) {
      ++count;
    }
  }
  return count;
}

void BM_SubstitutePage(benchmark::State& state) {
  EngineApplication application;
  EngineRequest request(application);
  const std::string page = Page(static_cast<int>(state.range(0)));
  const int64_t tags = CountTags(page);
  request.Run([&](EngineRequest& r) {
    r.SetVariable("title", "Products & prices");
    r.SetVariable("name", "Widget <large>");
    r.SetVariable("code", "AB-1");
    r.SetVariable("price", "12.50");
    r.SetVariable("note", "first line\nsecond \"line\"");
    ZoText text;
    for (auto _ : state) {
      text.SetEqualTo(page.data(), page.size(), 0);
      quorvel::SubstituteMetaTags(&r, text, quorvel::kWholeText, false, true, true, false);
      benchmark::DoNotOptimize(text.GetData());
    }
    if (r.GetErrorCount() != 0) state.SkipWithError("the page left errors");
  });
  state.counters["tags/page"] = static_cast<double>(tags);
  state.SetItemsProcessed(state.iterations() * tags);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_SubstitutePage)->Arg(15)->Arg(60)->Unit(benchmark::kMicrosecond);

// The scanner alone over the same page: every tag found and its tokens read.
void BM_ScanPage(benchmark::State& state) {
  const std::string page = Page(static_cast<int>(state.range(0)));
  ZoText text;
  text.SetEqualTo(page.data(), page.size(), 0);
  int64_t found = 0;
  for (auto _ : state) {
    quorvel::CTagIterator it(&text);
    while (it.NextTag()) {
      const char* token;
      size_t length;
      it.PeekToken(-1, &token, &length);
      benchmark::DoNotOptimize(token);
      ++found;
    }
  }
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_ScanPage)->Arg(60)->Unit(benchmark::kMicrosecond);

// A page nested deeper than the engine allows is refused: the time should
// grow with the depth, not with its square (the refusal and its bounded
// error page over the running server: RequestFaults.DeepNestingGivesABoundedErrorPage).
void BM_RefuseDeepNesting(benchmark::State& state) {
  const size_t depth = static_cast<size_t>(state.range(0));
  std::string page;
  for (size_t i = 0; i < depth; ++i) page += "<@UPPER ";
  page += "x" + std::string(depth, '>');
  EngineApplication application;
  EngineRequest request(application);
  request.Run([&](EngineRequest& r) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(r.Substitute(page));
      if (r.GetErrorCount() == 0) state.SkipWithError("the nesting was not refused");
      r.ClearErrors();
    }
  });
  state.SetComplexityN(static_cast<int64_t>(depth));
}
BENCHMARK(BM_RefuseDeepNesting)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
