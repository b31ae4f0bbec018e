/*
 * Builds application files in memory and turns what is loaded from them into plain strings that a
 * test can compare. AppFile joins the sections into one document, LoadText feeds such text to
 * ActionFile::Load, and Shape and Output render the resulting nodes.
 */
#pragma once
// Small builders of application files for the tests.
#include <memory>
#include <string>

#include "zaf_harness.h"
#include "xml/dom1/parser.h"
#include "zaf/action_file.h"
#include "zaf/action_node.h"

namespace quorvel::zaf::testing {

inline const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// A whole application file around a program, actions and outputs section.
inline std::string AppFile(const std::string& program, const std::string& actions,
                           const std::string& outputs = "", const std::string& rootAttributes = "Version=\"0x02000002\"") {
  // The parts are pasted in without escaping, so callers pass finished markup.
  return std::string(kDeclaration) + "<ZAF " + rootAttributes + "><Program>" + program + "</Program><Actions>" +
         actions + "</Actions><Outputs>" + outputs + "</Outputs></ZAF>";
}

inline int LoadText(ActionFile& file, const std::string& text, Request* request = nullptr, bool check = true,
                    const std::string& path = "test.zaf", bool allowEnciphered = true) {
  // This object ends with the function; after the call only what Load stored in file remains.
  auto data = MemoryDataFile(path, text);
  return file.Load(data.get(), request, check, allowEnciphered);
}

inline std::unique_ptr<xml::dom1::Document> Parse(const std::string& text) {
  // Takes ownership of the document that the parser returns as a raw pointer.
  return std::unique_ptr<xml::dom1::Document>(
      xml::dom1::ParseDocument(text.c_str(), static_cast<int>(text.size()), false));
}

// The names of a tree in pre-order, each followed by its children in brackets.
inline std::string Shape(const ActionNode* node) {
  // A node A with children B and C, where C holds D, gives "A(B C(D))". A null tree gives "-" and
  // a node without a specification "?".
  if (!node) return "-";
  std::string out = node->Spec() ? node->Spec()->Name().GetTextEx() : "?";
  if (node->firstChild) {
    out += "(";
    for (const ActionNode* child = node->firstChild; child; child = child->nextSibling) {
      if (child != node->firstChild) out += " ";
      out += Shape(child);
    }
    out += ")";
  }
  return out;
}

inline std::string Output(const ActionNode* node, Request* request = nullptr) {
  ZoText text;
  // A null node, or one without a specification, gives an empty string.
  if (node && node->Spec()) node->Spec()->GetOutputText(text, request);
  return text.GetTextEx();
}

}  // namespace quorvel::zaf::testing
