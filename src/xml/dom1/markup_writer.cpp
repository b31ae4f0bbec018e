// The markup of every node class. Children of an element that holds text
// are written inline (kInline): no indentation, no line breaks of our own,
// so that the text reads back exactly as it was.
#include "xml/dom1/markup_writer.h"

#include <string>

#include "xml/dom1/character_data.h"
#include "xml/dom1/document.h"
#include "xml/dom1/document_type.h"
#include "xml/dom1/element.h"
#include "xml/dom1/processing_instruction.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

namespace {

constexpr int kInline = -1;
constexpr char kCrLf[] = "\r\n";

void Put(ZoData& buffer, const char* bytes, size_t n) {
  if (n > 0) buffer.Replace(buffer.GetUsableDataSize(), 0, bytes, n);
}

void Put(ZoData& buffer, const std::string& s) { Put(buffer, s.data(), s.size()); }

void Tabs(std::string& out, int depth) {
  if (depth > 0) out.append(static_cast<size_t>(depth), '\t');
}

void Raw(std::string& out, const ZoText& text) { out.append(text.GetTextEx(), text.GetUsableDataSize()); }

// Attribute values: besides the markup characters, TAB, LF and CR go as
// references, since a parser turns them into blanks when they stand as they are.
void EscapeAttribute(std::string& out, const ZoText& text) {
  const char* p = text.GetTextEx();
  for (size_t i = 0, n = text.GetUsableDataSize(); i < n; ++i) {
    switch (p[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += p[i];
    }
  }
}

// Text: besides the markup characters, CR goes as a reference, since a
// parser reads a CR standing as it is as a line feed.
void EscapeText(std::string& out, const ZoText& text) {
  const char* p = text.GetTextEx();
  for (size_t i = 0, n = text.GetUsableDataSize(); i < n; ++i) {
    switch (p[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += p[i];
    }
  }
}

// A "]]>" inside the data would end the section early: it is split over two
// sections, which a parser joins again into one node.
void CDataSection(std::string& out, const ZoText& text) {
  const std::string data(text.GetTextEx(), text.GetUsableDataSize());
  out += "<![CDATA[";
  size_t from = 0;
  for (size_t at = data.find("]]>"); at != std::string::npos; at = data.find("]]>", from)) {
    out.append(data, from, at + 2 - from);
    out += "]]><![CDATA[";
    from = at + 2;
  }
  out.append(data, from, std::string::npos);
  out += "]]>";
}

bool IsText(const Node* node) {
  const auto type = node->getNodeType();
  return type == Node::TEXT_NODE || type == Node::CDATA_SECTION_NODE;
}

int ChildDepth(int depth) { return depth < 0 ? kInline : depth + 1; }

}  // namespace

void Element::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("element markup written without the document's lock");
  std::string out;
  Tabs(out, depth);
  out += '<';
  Raw(out, fTagName);
  Put(buffer, out);
  if (fAttributes) {
    for (const Node* attr : *fAttributes) {
      Put(buffer, " ", 1);
      attr->writeMarkup(buffer, depth);
    }
  }
  out.clear();
  if (fChildren) {
    bool holdsText = false;
    for (const Node* child : *fChildren) holdsText = holdsText || IsText(child);
    Put(buffer, holdsText ? ">" : ">\r\n");
    writeChildren(buffer, holdsText ? kInline : depth + 1);
    if (!holdsText) Tabs(out, depth);
    out += "</";
    Raw(out, fTagName);
    out += '>';
  } else {
    out += " />";
  }
  // Inside text a line break would become part of the next text; after the
  // last child it is dropped on reading.
  if (depth >= 0 || isLastChild()) out += kCrLf;
  Put(buffer, out);
}

void Attr::writeMarkup(ZoData& buffer, int) const {
  requireLockHeld("attribute markup written without the document's lock");
  std::string out;
  EscapeAttribute(out, fName);
  out += "=\"";
  EscapeAttribute(out, fValue);
  out += '"';
  Put(buffer, out);
}

void Text::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("text markup written without the document's lock");
  std::string out;
  EscapeText(out, fData);
  if (depth > 0) out += kCrLf;
  Put(buffer, out);
}

void CDATASection::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("CDATA markup written without the document's lock");
  std::string out;
  Tabs(out, depth);
  CDataSection(out, fData);
  if (depth > 0) out += kCrLf;
  Put(buffer, out);
}

void Comment::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("comment markup written without the document's lock");
  std::string out;
  if (depth >= 0) out += kCrLf;
  Tabs(out, depth);
  out += "<!--";
  Raw(out, fData);
  out += "-->";
  if (depth >= 0) out += kCrLf;
  Put(buffer, out);
  writeChildren(buffer, ChildDepth(depth));
}

void ProcessingInstruction::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("processing instruction markup written without the document's lock");
  std::string out;
  Tabs(out, depth);
  out += "<?";
  Raw(out, fTarget);
  if (fTarget == "xml") {  // the declaration keeps its usual shape
    out += ' ';
    Raw(out, fData);
    out += " ?>";
  } else {
    // A parser keeps blanks before "?>" as part of the data.
    if (fData.GetUsableDataSize() > 0) out += ' ';
    Raw(out, fData);
    out += "?>";
  }
  if (depth >= 0) out += kCrLf;
  Put(buffer, out);
  writeChildren(buffer, ChildDepth(depth));
}

void DocumentType::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("document type markup written without the document's lock");
  std::string out;
  Tabs(out, depth);
  out += "<!DOCTYPE ";
  Raw(out, fName);
  out += " >";
  if (depth >= 0) out += kCrLf;
  Put(buffer, out);
  writeChildren(buffer, ChildDepth(depth));
}

void Document::writeMarkup(ZoData& buffer, int depth) const {
  requireLockHeld("document markup written without the document's lock");
  writeChildren(buffer, ChildDepth(depth));
}

void WriteXmlFile(const Document* document, ZoData& buffer) {
  if (!document) return;
  TreeReadLock lock(document);
  std::string declaration = "<?xml ";
  declaration += kXmlDeclarationData;
  declaration += " ?>\r\n";
  Put(buffer, declaration);
  const NodeList top = document->getChildNodes();
  for (unsigned i = 0, n = top.getLength(); i < n; ++i) top.item(i)->serialize(buffer);
}

}  // namespace quorvel::xml::dom1
