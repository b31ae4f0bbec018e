#pragma once
// Whole XML files from a tree. The tree holds its text as UTF-8, so a file
// declares that encoding.
#include "string/zo_data.h"

namespace quorvel::xml::dom1 {

class Document;

// The data of the "xml" processing instruction that starts a written file.
inline constexpr const char kXmlDeclarationData[] = "version=\"1.0\" encoding=\"UTF-8\"";

// Appends the declaration and then each top-level node of the document,
// one by one at depth 0, under the document's read lock.
void WriteXmlFile(const Document* document, ZoData& buffer);

}  // namespace quorvel::xml::dom1
