// The calculator and the conditions over any text. The first byte picks:
// an expression evaluated alone (prepared as @CALC does or raw), compared
// and read as a number; or an @IF block decided and expanded in a served
// request, whose expressions may name arrays of the request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zml/engine_fixture.h"

using namespace quorvel;
using namespace quorvel::zmltest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string source(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((mode & 1) == 0) {
    FCalc calc(nullptr, ZoText(mode & 2 ? "2" : ""), ZoText(mode & 4 ? "," : "."), ZoText("$"),
               ZoText(mode & 4 ? "." : ","));
    ZoText text;
    text.SetEqualTo(source.data(), source.size(), 0);
    if (mode & 8) FCalc::PrepareExpression(text);
    calc.Evaluate(text);
    const ZoText other(source.c_str());
    calc.Compare(text, other);
    calc.IsNumber(other);
    char* end = nullptr;
    calc.ParseNumber(other.GetTextEx(), &end);
    if (end < other.GetTextEx() || end > other.GetTextEx() + other.GetSize()) __builtin_trap();
    return 0;
  }
  static EngineApplication* application = [] {
    return new EngineApplication;
  }();
  EngineRequest request{*application};
  request.Run([&](EngineRequest& r) {
    r.SetVariable("x", "3");
    r.Substitute("<@ASSIGN a <@ARRAY ROWS=2 COLS=2 VALUE='1,2;3,4'>>");
    ZoText out, a1, a2;
    out.SetEqualTo(source.data(), source.size(), 0);
    size_t length = source.size();
    if (EvaluateCondition(&r, out, a1, a2, &length, (mode & 2) != 0, (mode & 4) != 0) &&
        length > source.size())
      __builtin_trap();
  });
  return 0;
}
