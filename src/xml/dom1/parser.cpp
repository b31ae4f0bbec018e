#include "xml/dom1/parser.h"

#include <expat.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "xml/dom1/character_data.h"
#include "xml/dom1/element.h"
#include "xml/dom1/processing_instruction.h"
#include "xml/dom1/tree_alloc.h"
#include "xml/xml_limits.h"

namespace quorvel::xml::dom1 {

namespace {

struct ParseContext {
  XML_Parser parser = nullptr;
  Document* document = nullptr;
  Node* currentElement = nullptr;  // the document again after the outermost element
  Text* currentText = nullptr;     // further character data goes here
  std::string pendingWhitespace;   // blanks seen while no text node is current
  bool inCData = false;
  bool failed = false;
  const char* reason = nullptr;  // why the context stopped the parser
  unsigned depth = 0;
  size_t produced = 0;  // characters of text and attribute values
  size_t allowed = 0;   // the text's length and the expansion limit

  // Counts characters of UTF-8 (every byte but continuation bytes); false
  // once the document holds more than it may.
  bool Produce(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) produced += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    return produced <= allowed;
  }

  Node* container() const { return currentElement ? currentElement : document; }

  void fail(const char* why) {
    failed = true;
    reason = why;
    XML_StopParser(parser, XML_FALSE);
  }

  void leaveText() {
    currentText = nullptr;
    pendingWhitespace.clear();
    inCData = false;
  }
};

constexpr char kTooLong[] = "entities expand the document beyond its limit";

template <typename T>
T* Created(T* node) {
  if (!node) throw std::bad_alloc();
  return node;
}

// Inserts a node the context has just made; it is deleted when refused.
void Adopt(Node* parent, Node* child) {
  std::unique_ptr<Node> held(child);
  parent->appendChild(child);
  held.release();
}

bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Exceptions must not cross expat's frames: every handler ends here.
template <typename Body>
void Guarded(void* userData, Body body) {
  auto* context = static_cast<ParseContext*>(userData);
  if (context->failed) return;
  try {
    body(*context);
  } catch (const std::exception&) {
    context->fail("not enough memory");
  }
}

void OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
  Guarded(userData, [&](ParseContext& context) {
    if (++context.depth > kMaxTreeDepth) return context.fail("elements nested too deeply");
    for (int i = 0; attributes[i]; i += 2) {
      if (!context.Produce(attributes[i + 1], std::strlen(attributes[i + 1]))) return context.fail(kTooLong);
    }
    Element* element = Created(context.document->createElement(name));
    Adopt(context.container(), element);
    context.currentElement = element;
    context.leaveText();
    for (int i = 0; attributes[i]; i += 2) element->setAttribute(attributes[i], attributes[i + 1]);
  });
}

void OnEndElement(void* userData, const XML_Char*) {
  Guarded(userData, [&](ParseContext& context) {
    if (context.depth > 0) --context.depth;
    if (context.currentElement) context.currentElement = context.currentElement->getParentNode();
    context.leaveText();
  });
}

void OnCharacterData(void* userData, const XML_Char* bytes, int length) {
  Guarded(userData, [&](ParseContext& context) {
    if (length <= 0) return;
    if (!context.Produce(bytes, static_cast<size_t>(length))) return context.fail(kTooLong);
    if (!context.currentText && !context.inCData) {
      bool blank = true;
      for (int i = 0; i < length && blank; ++i) blank = IsWhitespace(bytes[i]);
      if (blank) {
        context.pendingWhitespace.append(bytes, static_cast<size_t>(length));
        return;
      }
    }
    if (!context.currentElement) return;
    const ZoText data(bytes, static_cast<size_t>(length));
    if (context.currentText) {
      context.currentText->appendData(data);
      return;
    }
    ZoText text(context.pendingWhitespace.c_str());
    text += data;
    context.pendingWhitespace.clear();
    Text* node = context.inCData ? Created<Text>(context.document->createCDATASection(text))
                                 : Created(context.document->createTextNode(text));
    Adopt(context.currentElement, node);
    context.currentText = node;
  });
}

// Markup no other handler takes: comments are kept; the declarations, blanks
// outside the outermost element and references to entities of the
// document's own DTD are dropped.
void OnDefault(void* userData, const XML_Char* bytes, int length) {
  Guarded(userData, [&](ParseContext& context) {
    if (length <= 0) return;
    std::string piece(bytes, static_cast<size_t>(length));
    if (piece.find("<!--") == std::string::npos) return;
    piece.erase(0, 4);
    const size_t close = piece.rfind("-->");
    if (close != std::string::npos) piece.erase(close, 3);
    Adopt(context.container(), Created(context.document->createComment(piece.c_str())));
  });
}

void OnProcessingInstruction(void* userData, const XML_Char* target, const XML_Char* data) {
  Guarded(userData, [&](ParseContext& context) {
    Adopt(context.container(), Created(context.document->createProcessingInstruction(target, data)));
  });
}

void OnStartCData(void* userData) { static_cast<ParseContext*>(userData)->inCData = true; }

void OnEndCData(void* userData) { static_cast<ParseContext*>(userData)->inCData = false; }

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

Document* ParseDocument(const char* text, int length, bool noLock, ParseFailure* failure) {
  if (!text || length < 0) return nullptr;
  // Nobody else sees the document while it is built: no locking until done.
  std::unique_ptr<Document> document(CreateDocument(true));
  if (!document) return nullptr;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return nullptr;

  ParseContext context;
  context.parser = parser.get();
  context.document = document.get();
  // Elements nested deeper, and documents that expansion makes longer, are
  // refused (expat bounds the amplification of entities on its own too).
  context.allowed = static_cast<size_t>(length) + kMaxExpansionCharacters;
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(parser.get(), OnCharacterData);
  XML_SetDefaultHandler(parser.get(), OnDefault);
  XML_SetProcessingInstructionHandler(parser.get(), OnProcessingInstruction);
  XML_SetCdataSectionHandler(parser.get(), OnStartCData, OnEndCData);
  const XML_Status status = XML_Parse(parser.get(), text, length, XML_TRUE);
  if (status != XML_STATUS_OK || context.failed) {
    if (failure != nullptr) {
      failure->line = XML_GetCurrentLineNumber(parser.get());
      failure->column = XML_GetCurrentColumnNumber(parser.get()) + 1;
      const XML_LChar* reason = context.reason != nullptr ? context.reason : XML_ErrorString(XML_GetErrorCode(parser.get()));
      failure->reason = reason != nullptr ? reason : "not well-formed";
    }
    return nullptr;
  }
  document->fNoLock = noLock;
  return document.release();
}

Document* ParseDocument(const char* text, int length, bool noLock) {
  return ParseDocument(text, length, noLock, nullptr);
}

Document* ParseDocument(const char* text, int length) { return ParseDocument(text, length, false, nullptr); }

Document* CreateDocument(bool noLock) { return NewNode<Document>(noLock); }

}  // namespace quorvel::xml::dom1
