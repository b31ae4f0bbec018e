// A template page over any bytes: the tag scanner walks every tag, its
// tokens and attributes and the block and IF bounds, then the substitution
// engine runs the page in a served request (as plain text, in an HTML
// context and as SQL, by the first byte) with stand-ins of the value, IF,
// array, assign, calculate and block tags.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zml/engine_fixture.h"

using namespace quorvel;
using namespace quorvel::zmltest;

namespace {

void Scan(const std::string& source) {
  ZoText text;
  text.SetEqualTo(source.data(), source.size(), 0);
  CTagIterator it(&text);
  ZoText value;
  size_t steps = 0;
  while (it.NextTag()) {
    if (it.GetPosition() + it.GetTagLength() > text.GetUsableDataSize()) __builtin_trap();
    if (++steps > source.size()) __builtin_trap();  // every tag takes a byte
    for (int i = -1; i < it.GetTokenCount(); ++i) it.GetToken(i, value);
    it.GetAttribute("NAME", 1, value, true);
    it.GetLineNumber();
  }
  CTagIterator blocks(&text);
  if (blocks.NextTag()) {
    blocks.GetBlockContent(value);
    if (blocks.GetPosition() + blocks.GetTagLength() > text.GetUsableDataSize()) __builtin_trap();
  }
  CTagIterator conditions(&text);
  ZoText a1, a2;
  size_t elsePos, elseLen, endPos, endLen;
  conditions.FindIfBlockBounds(a1, a2, &elsePos, &elseLen, &endPos, &endLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static EngineApplication* application = [] {
    return new EngineApplication;
  }();
  const uint8_t mode = data[0];
  const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
  Scan(page);
  EngineRequest request{*application};
  request.Run([&](EngineRequest& r) {
    r.SetVariable("v", "<@VAR v ENCODING=META>");
    r.SetVariable("x", "1<2");
    r.Substitute(page, (mode & 1) != 0, (mode & 2) != 0);
  });
  return 0;
}
