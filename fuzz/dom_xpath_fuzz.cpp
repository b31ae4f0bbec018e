// The DOM parser and its selections over any bytes: the input is
// "path NUL document"; the document is parsed, the path selects nodes as
// XPath and as XPointer, and the selection's text and the whole document
// are written out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/node_selection.h"
#include "xml/dom3/xml_libraries.h"

using namespace quorvel;
using namespace quorvel::xml::dom3;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeXMLLibraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string path = split == std::string::npos ? "/*" : input.substr(0, split);
  const std::string text = split == std::string::npos ? input : input.substr(split + 1);
  int code = 0;
  std::string message;
  std::unique_ptr<DOMDocument> document =
      DOMDocument::Parse(text.data(), static_cast<int>(text.size()), code, message);
  if (document == nullptr) return 0;
  NodeSelection selection;
  document->SelectXPath(path.data(), path.size(), message, selection);
  document->SelectXPointer(path.data(), path.size(), selection);
  ZoData out;
  document->GetText(path.data(), path.size(), out, message, true);
  document->GetText(path.data(), path.size(), out, message, false);
  document->ToText(out, message);
  return 0;
}
