#pragma once

#include <vector>

#include <xercesc/dom/DOMNode.hpp>

namespace quorvel::xml::dom3 {

// Nodes picked by an XPath or XPointer path. The document owns the nodes; an
// entry may be null and every user of a selection passes null entries over.
struct NodeSelection {
  std::vector<xercesc::DOMNode*> nodes;
  // An XPointer step used "all": the tags then treat the result as a list.
  bool all = false;
};

}  // namespace quorvel::xml::dom3
