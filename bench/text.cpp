// ZoText against std::string doing the same work: a baseline for tuning.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "string/zo_text.h"
#include "string/zo_text_local.h"

namespace {

using quorvel::ZoText;

// Times appending, formatting, searching and replacing on ZoText, with std::string counterparts
// that use the same inputs and sizes. The append runs add this eight-character word repeatedly,
// while search and replace work on the filler text from Haystack. Text that a pass changes is
// built anew inside the loop, so its construction is timed too; the search runs only read and
// build theirs once. Compare results pairwise at equal arguments.
const char kWord[] = "segment-";

void BM_ZoTextAppend(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    // Starting empty on every pass makes the growth from nothing part of the measurement; at n =
    // 65536 the text reaches 524,288 characters.
    ZoText t;
    for (int64_t i = 0; i < n; ++i) t += kWord;
    benchmark::DoNotOptimize(t.GetTextEx());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ZoTextAppend)->Arg(16)->Arg(1024)->Arg(65536);

void BM_StdStringAppend(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += kWord;
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdStringAppend)->Arg(16)->Arg(1024)->Arg(65536);

void BM_ZoTextLocalAppend(benchmark::State& state) {
  for (auto _ : state) {
    quorvel::ZoTextLocal<255> t;
    // Sixteen words make 128 characters, which stays below the 255 of the template argument.
    for (int i = 0; i < 16; ++i) t += kWord;
    benchmark::DoNotOptimize(t.GetTextEx());
  }
}
BENCHMARK(BM_ZoTextLocalAppend);

void BM_ZoTextFormat(benchmark::State& state) {
  // One text serves all passes, so each Format call replaces the previous result instead of
  // starting on a new object.
  ZoText t;
  int i = 0;
  for (auto _ : state) {
    t.Format("%s=%d; path=%s", "session", ++i, "/app/page.zhtml");
    benchmark::DoNotOptimize(t.GetTextEx());
  }
}
BENCHMARK(BM_ZoTextFormat);

void BM_StdStringFormat(benchmark::State& state) {
  std::string s;
  int i = 0;
  for (auto _ : state) {
    // With a null buffer and size 0, snprintf writes nothing and returns the length needed: 31 for
    // "session=1; path=/app/page.zhtml". The counter is raised only in this call, so the second
    // one prints the same number and fits.
    const int n = std::snprintf(nullptr, 0, "%s=%d; path=%s", "session", ++i, "/app/page.zhtml");
    s.resize(static_cast<size_t>(n));
    // The extra one is for the terminator, which lands on the string's own closing null.
    std::snprintf(s.data(), s.size() + 1, "%s=%d; path=%s", "session", i, "/app/page.zhtml");
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringFormat);

std::string Haystack(size_t size) {
  std::string s;
  while (s.size() < size) s += "lorem ipsum dolor sit amet ";
  // Cuts the 27-character phrase to the exact size, so the needle starts at offset size.
  // Haystack(1024) returns 1030 characters, with "ipsum" in it 38 times.
  s.resize(size);
  s += "NEEDLE";
  return s;
}

void BM_ZoTextSearch(benchmark::State& state) {
  const ZoText t(Haystack(static_cast<size_t>(state.range(0))).c_str());
  // The only match is at the very end, so each search has to cross the whole filler.
  for (auto _ : state) benchmark::DoNotOptimize(t.Pos("NEEDLE"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZoTextSearch)->Arg(1024)->Arg(65536);

void BM_StdStringSearch(benchmark::State& state) {
  const std::string s = Haystack(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.find("NEEDLE"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringSearch)->Arg(1024)->Arg(65536);

void BM_ZoTextReplaceAll(benchmark::State& state) {
  const std::string source = Haystack(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ZoText t(source.c_str());
    // Each match grows from 5 to 12 characters, so the text behind it has to end up further back:
    // 38 matches add 266 characters at size 1024.
    t.ReplaceAll("ipsum", "IPSUM-LONGER");
    benchmark::DoNotOptimize(t.GetTextEx());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZoTextReplaceAll)->Arg(1024)->Arg(65536);

void BM_ZoTextReplaceAllNoCase(benchmark::State& state) {
  const std::string source = Haystack(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ZoText t(source.c_str());
    // The pattern is in capitals while the filler has "ipsum" in small letters, so an exact
    // comparison would match nothing.
    t.ReplaceAll("IPSUM", "x", false);
    benchmark::DoNotOptimize(t.GetTextEx());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZoTextReplaceAllNoCase)->Arg(1024)->Arg(65536);

// The same rule with std::string: replace in place, resume behind the insert.
void BM_StdStringReplaceAll(benchmark::State& state) {
  const std::string source = Haystack(static_cast<size_t>(state.range(0)));
  const std::string from = "ipsum", to = "IPSUM-LONGER";
  for (auto _ : state) {
    std::string s = source;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringReplaceAll)->Arg(1024)->Arg(65536);

// Building the result in a second string: the usual fast form.
void BM_StdStringReplaceAllCopy(benchmark::State& state) {
  const std::string source = Haystack(static_cast<size_t>(state.range(0)));
  const std::string from = "ipsum", to = "IPSUM-LONGER";
  for (auto _ : state) {
    std::string out;
    // Twice the source is enough to avoid regrowth: at size 1024 the result has 1296 characters
    // against 2060 reserved.
    out.reserve(source.size() * 2);
    size_t last = 0;
    for (size_t at = source.find(from); at != std::string::npos; at = source.find(from, last)) {
      out.append(source, last, at - last).append(to);
      last = at + from.size();
    }
    // Adds what follows the last match, or the whole source if there was none.
    out.append(source, last, std::string::npos);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringReplaceAllCopy)->Arg(1024)->Arg(65536);

}  // namespace
