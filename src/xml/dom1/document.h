#pragma once

#include "xml/dom1/node.h"
#include "xml/dom1/rw_lock.h"

namespace quorvel::xml::dom1 {

class CDATASection;
class Comment;
class Element;
class ProcessingInstruction;
class Text;
struct ParseFailure;

class Document : public Node {
 public:
  // With noLock set no operation on the document's nodes takes or checks
  // the lock: for documents used by one thread at a time.
  explicit Document(bool noLock = false);
  // Destroys the children under the write lock, then the lock.
  ~Document() override;

  // New nodes owned by the caller until inserted; null when memory runs out.
  Element* createElement(const ZoText& tagName);
  Text* createTextNode(const ZoText& data);
  CDATASection* createCDATASection(const ZoText& data);
  Comment* createComment(const ZoText& data);
  ProcessingInstruction* createProcessingInstruction(const ZoText& target, const ZoText& data);

  Element* getDocumentElement() const;
  bool isNoLock() const { return fNoLock; }

  Node* copyInto(Document* document, bool deep) const override;
  bool canHaveChild(const Node* child) const override;
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return DOCUMENT_NODE; }
  Document* getOwnerDocument() const override { return nullptr; }

  RWLock fLock;

 protected:
  Node* shallowCopy(Document* document) const override;

 private:
  friend Document* ParseDocument(const char* text, int length, bool noLock, ParseFailure* failure);
  bool fNoLock;
};

}  // namespace quorvel::xml::dom1
