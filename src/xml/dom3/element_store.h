#pragma once

#include <string>
#include <vector>

#include "string/zo_data.h"
#include "string/zo_text.h"
#include "xml/dom3/array_cells.h"
#include "xml/dom3/node_selection.h"

// What the element tags read from a selection: names, attributes and texts
// of the selected elements, into a text and, when given, an array variable.
namespace quorvel::xml::dom3 {

// Keeps only the elements whose attribute of that name is present and not empty.
void KeepElementsWithAttribute(NodeSelection& selection, const ZoText& name);
// Keeps only the elements with at least one attribute.
void KeepElementsWithAttributes(NodeSelection& selection);
// The names of all attributes of the selected elements, each once, in the
// order first met.
std::vector<std::string>& CollectAttributeNames(const NodeSelection& selection,
                                                std::vector<std::string>& names);

// Row 0 gets the names; row i + 1 the attribute values of entry i in the
// columns of their names, and the element's tag name in column 0.
int StoreElementAttributes(const NodeSelection& selection, ArrayCellStore* store,
                           ArrayCells* array, const std::vector<std::string>& names,
                           std::string& message);
// The out text ends with the last element's text; with an array, entry i's
// text goes to row i + 1, column 1.
int StoreElementAttribute(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                          ZoData& out, const ZoText& name, std::string& message);
int StoreElementNames(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                      ZoData& out, std::string& message);
int StoreElementValues(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                       ZoData& out, std::string& message);

}  // namespace quorvel::xml::dom3
