/*
 * Turns an array variable into a new document: a root, one element per data row numbered from 1,
 * and in it one child per column named from row 0. The tree is built through the append helpers,
 * and the finished document passes to the caller.
 */
#include <string>

#include <xercesc/dom/DOMElement.hpp>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/dom_node_functions.h"

namespace quorvel::xml::dom3 {

namespace {

// Blanks become "_"; an unnamed column is "Column_<j>".
std::string ColumnName(const ArrayCells& array, size_t column) {
  // A heading of "Unit Price" gives "Unit_Price". Other characters pass unchanged, so a heading
  // that is still no XML name makes createElement throw.
  std::string name(array.GetCell(0, column));
  if (name.empty()) return "Column_" + std::to_string(column);
  for (char& c : name)
    if (c == ' ' || c == '\t') c = '_';
  return name;
}

}  // namespace

std::unique_ptr<DOMDocument> DOMDocument::FromArray(const ZoText& rootName,
                                                    const ArrayCells* array) {
  if (array == nullptr) return nullptr;
  int code = kDomOk;
  auto result = Create(code);
  if (result == nullptr) return nullptr;
  // An invalid element name throws; the document is given back on the way out.
  xercesc::DOMElement* root = AppendElement(result->GetDocument(), rootName.GetTextEx());
  if (root == nullptr) return nullptr;
  const size_t rows = array->GetRowCount();
  const size_t columns = array->GetColumnCount();
  for (size_t i = 1; i <= rows; ++i) {
    xercesc::DOMElement* row = AppendElement(root, "Row");
    SetIdAttribute(row, std::to_string(i).c_str());
    for (size_t j = 1; j <= columns; ++j) {
      xercesc::DOMElement* cell = AppendElement(row, ColumnName(*array, j).c_str());
      // The view need not end in a zero byte, but AppendCDATASection takes a C string, hence the
      // copy. An empty cell keeps its element, without a child.
      const std::string text(array->GetCell(i, j));
      if (!text.empty()) AppendCDATASection(cell, text.c_str());
    }
  }
  return result;
}

}  // namespace quorvel::xml::dom3
