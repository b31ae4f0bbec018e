/*
 * Keeps the text of text, CDATA and comment nodes in fData, read and changed under the tree lock.
 */
#include "xml/dom1/character_data.h"

#include "xml/dom1/tree_alloc.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

CharacterData::CharacterData(Document* document, const ZoText& data) : Node(document, false), fData(data) {}

void CharacterData::getNodeValue(ZoText& out) const {
  TreeReadLock lock(this);
  out = fData;
}

void CharacterData::setNodeValue(const ZoText& value) {
  TreeWriteLock lock(this);
  // Checked after the lock is taken, so that the check and the change fall under one hold of it.
  requireWritable();
  fData = value;
}

void CharacterData::appendData(const ZoText& data) {
  TreeWriteLock lock(this);
  requireWritable();
  fData += data;
}

void Text::getNodeName(ZoText& out) const { out = "#text"; }

// Reads fData without locking, as the other copies here do; Document::copyInto, for one, already
// holds the lock.
Node* Text::shallowCopy(Document* document) const { return NewNode<Text>(document, fData); }

Node* CDATASection::shallowCopy(Document* document) const { return NewNode<CDATASection>(document, fData); }

void Comment::getNodeName(ZoText& out) const { out = "#comment"; }

Node* Comment::shallowCopy(Document* document) const { return NewNode<Comment>(document, fData); }

}  // namespace quorvel::xml::dom1
