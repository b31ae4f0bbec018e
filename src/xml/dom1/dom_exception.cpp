/*
 * Turns the code of a refused tree operation into a fixed message.
 */
#include "xml/dom1/dom_exception.h"

namespace quorvel::xml::dom1 {

// Returns string literals, so nothing is allocated even when reporting NO_MEMORY_ERR, and the
// pointer outlives the exception.
const char* DOMException::what() const noexcept {
  switch (code) {
    case HIERARCHY_REQUEST_ERR: return "XML tree: the node may not be inserted here";
    case WRONG_DOCUMENT_ERR: return "XML tree: the node belongs to another document";
    case NO_MODIFICATION_ALLOWED_ERR: return "XML tree: the node is read-only";
    case NOT_FOUND_ERR: return "XML tree: the node is not a child of this node";
    case NO_MEMORY_ERR: return "XML tree: out of memory";
    default: return "XML tree: operation refused";
  }
}

}  // namespace quorvel::xml::dom1
