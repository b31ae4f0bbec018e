#pragma once
// Tags that build, query and change XML documents held in document
// variables, turn an array variable into one and apply XSLT. The document
// work is the document layer's; these tags read their attributes, find the
// variable, call one operation and turn its status into request errors.
// A document of a shared scope is changed under its variable's own lock.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(DOMTag);                // @DOM
QUORVEL_TAG_CLASS(DOMInsertTag);          // @DOMINSERT ... </@DOMINSERT>
QUORVEL_TAG_CLASS(DOMReplaceTag);         // @DOMREPLACE ... </@DOMREPLACE>
QUORVEL_TAG_CLASS(DOMDeleteTag);          // @DOMDELETE
QUORVEL_TAG_CLASS(DOMSearchTag);          // @DOMSEARCH
QUORVEL_TAG_CLASS(ElementNameTag);        // @ELEMENTNAME
QUORVEL_TAG_CLASS(ElementValueTag);       // @ELEMENTVALUE
QUORVEL_TAG_CLASS(ElementAttributeTag);   // @ELEMENTATTRIBUTE
QUORVEL_TAG_CLASS(ElementAttributesTag);  // @ELEMENTATTRIBUTES
QUORVEL_TAG_CLASS(ArrayToDomTag);         // @ARRAYTODOM
QUORVEL_TAG_CLASS(XsltTag);               // @XSLT

void RegisterDomTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
