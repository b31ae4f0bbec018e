/*
 * Manages the attribute records and texts of a block of host callbacks. Each block deletes its own
 * records, so copying duplicates them instead of sharing pointers. Adding stores null arguments as
 * empty texts and the lookup reads null the same way, so both agree. Clearing or assigning frees
 * the records and with them the values that the lookup handed out.
 */
#include "meta_object/environment.h"

#include "string/ascii_compare.h"

namespace quorvel::meta_object {

Environment& Environment::operator=(const Environment& other) {
  // Without this test a self-assignment would delete the attributes before copying them.
  if (this == &other) return *this;
  texts = other.texts;
  for (Handler::Attribute* attribute : attributes) delete attribute;
  attributes.clear();
  for (const Handler::Attribute* attribute : other.attributes) attributes.push_back(new Handler::Attribute(*attribute));
  text1 = other.text1;
  text2 = other.text2;
  securityCheck = other.securityCheck;
  return *this;
}

Environment::~Environment() {
  for (Handler::Attribute* attribute : attributes) delete attribute;
}

void Environment::Clear() {
  for (Handler::Attribute* attribute : attributes) delete attribute;
  attributes.clear();
  texts.clear();
  text1 = WideString();
  text2 = WideString();
  hostContext = nullptr;
  cacheOpenIntrospect = nullptr;
  cacheIntrospectDone = nullptr;
  cacheCloseIntrospect = nullptr;
  cacheAddMethodInfo = nullptr;
  cacheGetMethodInfo = nullptr;
  cacheGetObjectInfo = nullptr;
  registerHandlerObject = nullptr;
  log = nullptr;
}

void Environment::AddAttribute(const char* handlerType, const char* key, const char* value) {
  attributes.push_back(new Handler::Attribute(ZoText(handlerType ? handlerType : ""), ZoText(key ? key : ""),
                                              ZoText(value ? value : "")));
}

const ZoText* Environment::FindAttribute(const char* handlerType, const char* key) const {
  for (const Handler::Attribute* attribute : attributes) {
    // Case is ignored and the earliest added match wins. A null handler type matches only
    // attributes stored with an empty type; it is no wildcard.
    if (_stricmp(attribute->type.GetTextEx(), handlerType ? handlerType : "") == 0 &&
        _stricmp(attribute->key.GetTextEx(), key ? key : "") == 0) {
      return &attribute->value;
    }
  }
  return nullptr;
}

}  // namespace quorvel::meta_object
