// The date parsers on common forms and on the long runs of letters, hyphens
// and digits that outside input can send; a textual text is at most 99
// characters long.
#include <benchmark/benchmark.h>

#include <string>

#include "datetime/yvmts.h"

namespace {

using quorvel::YVMts;

std::string Repeat(const std::string& unit, std::size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

void Parse(benchmark::State& state, const std::string& text) {
  quorvel::YVMtsInitParsers();
  for (auto _ : state) {
    YVMts ts{};
    benchmark::DoNotOptimize(quorvel::YVMtsParse(text.c_str(), &ts));
  }
}

void BM_ParseForms(benchmark::State& state) {
  static const char* const kTexts[] = {"2011-01-02T10:20:30,5", "1/2/2011 10:20:30 pm",
                                       "Monday, January 3, 2011 10:00:00 PM", "2011-Jan-03"};
  Parse(state, kTexts[state.range(0)]);
}
BENCHMARK(BM_ParseForms)->DenseRange(0, 3);

void BM_ParseLetters(benchmark::State& state) { Parse(state, Repeat("a", state.range(0))); }
BENCHMARK(BM_ParseLetters)->Arg(20)->Arg(40)->Arg(80)->Arg(99);

void BM_ParseLettersAndHyphens(benchmark::State& state) {
  Parse(state, Repeat("a-", state.range(0)));
}
BENCHMARK(BM_ParseLettersAndHyphens)->Arg(40)->Arg(99);

// Long words on both sides of a day, which the matcher must try as a date.
void BM_ParseLongWordsAroundADay(benchmark::State& state) {
  Parse(state, Repeat("a", 40) + " 3 " + Repeat("b", 40) + " 2011");
}
BENCHMARK(BM_ParseLongWordsAroundADay);

void BM_ParseDateAfterLongWords(benchmark::State& state) {
  Parse(state, Repeat("a", 35) + " " + Repeat("a", 35) + " Mon 3 Jan 2011");
}
BENCHMARK(BM_ParseDateAfterLongWords);

void BM_ParseLineBreaks(benchmark::State& state) { Parse(state, Repeat("\n", state.range(0))); }
BENCHMARK(BM_ParseLineBreaks)->Arg(16)->Arg(99);

void BM_ParseMixed(benchmark::State& state) { Parse(state, Repeat("abc de 12 ", 99)); }
BENCHMARK(BM_ParseMixed);

}  // namespace
