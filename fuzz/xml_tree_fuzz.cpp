// The own XML tree parser over any bytes (any declared encoding), then the
// tree written back as text, read again and written again: the second
// writing must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "xml/dom1/markup_writer.h"
#include "xml/dom1/parser.h"

using namespace quorvel;
using namespace quorvel::xml::dom1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<Document> document(
      ParseDocument(reinterpret_cast<const char*>(data), static_cast<int>(size), true));
  if (document == nullptr) return 0;
  ZoData first;
  WriteXmlFile(document.get(), first);
  std::unique_ptr<Document> again(
      ParseDocument(first.GetData(), static_cast<int>(first.GetDataSize()), true));
  // Expat's Latin-1 table takes a few characters in names (such as U+00B5)
  // that its UTF-8 tables refuse; what reads back must write the same.
  if (again == nullptr) return 0;
  ZoData second;
  WriteXmlFile(again.get(), second);
  if (first.GetDataSize() != second.GetDataSize() ||
      std::memcmp(first.GetData(), second.GetData(), first.GetDataSize()) != 0)
    __builtin_trap();
  return 0;
}
