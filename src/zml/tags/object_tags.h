#pragma once
// Tags that work with objects of the object model: create and call them,
// walk, count and read their collections, make and test empty object
// variables, and list the loaded object handlers.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(CreateObjectTag);        // @CREATEOBJECT
QUORVEL_TAG_CLASS(CallMethodTag);          // @CALLMETHOD
QUORVEL_TAG_CLASS(ObjectsTag);             // @OBJECTS
QUORVEL_TAG_CLASS(NumObjectsTag);          // @NUMOBJECTS
QUORVEL_TAG_CLASS(ObjectAtTag);            // @OBJECTAT
QUORVEL_TAG_CLASS(NullObjectTag);          // @NULLOBJECT
QUORVEL_TAG_CLASS(IsNullObjectTag);        // @ISNULLOBJECT
QUORVEL_TAG_CLASS(MetaObjectHandlersTag);  // @METAOBJECTHANDLERS

void RegisterObjectTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
