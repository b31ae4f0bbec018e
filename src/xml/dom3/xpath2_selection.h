#pragma once
// XPath 2 over a Xerces document for the expressions Xalan-C (XPath 1.0)
// refuses: Saxon-HE evaluates them on the server's Java VM. The document
// goes over as text; the selected nodes come back as their places (child
// positions from the document, an attribute by its name) and are found
// again in the Xerces document.
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNode.hpp>

namespace quorvel::xml::dom3 {

// Whether a Java VM runs in the process to evaluate XPath 2 on.
bool CanEvaluateXPath2();

// Evaluates expression (UTF-16) with the document node as context and the
// prefixes of the document element and "xs" declared. Fills nodes in the
// order of the result (a node without a Xerces counterpart, such as a
// namespace node, as null) and returns true; false with message when the
// expression fails, gives other items than nodes, or the evaluator cannot
// be reached.
bool SelectXPath2(xercesc::DOMDocument& document, const std::u16string& expression,
                  std::vector<xercesc::DOMNode*>& nodes, std::string& message);

}  // namespace quorvel::xml::dom3
