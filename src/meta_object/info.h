#pragma once
// The plain records that handlers hand back to the server (descriptions of
// handlers, methods, parameters and objects), the records the server hands
// to handlers (security question, creation context, call and collection
// contexts), and the method descriptions kept by the introspection cache.
// Like the values, they cross the plug-in boundary and share one layout.
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "meta_object/type_desc.h"
#include "meta_object/types.h"
#include "string/wide_string.h"

namespace quorvel::meta_object {

class Handler;

enum MethodType : int32_t { kMethodCall = 0, kPropertyGet = 1, kPropertySet = 2 };

class Property {
 public:
  Property() = default;
  Property(const WideString& propertyName, const WideString& propertyValue, bool propertyFlag)
      : name(propertyName), value(propertyValue), flag(propertyFlag) {}
  Property(const Property& other) = default;
  Property& operator=(const Property& other) = default;
  virtual ~Property() = default;

  // The byte-packed form: one block of this platform's widths (wide
  // characters and long as built), allocated with new[]; the caller frees
  // it with delete[]. False, with nothing allocated, for a null out-pointer.
  bool Serialize(unsigned char** block, int* size) const;
  // Reads a block that Serialize wrote on the same platform; texts marked
  // absent keep their value. False for a null block.
  bool Deserialize(const unsigned char* block);

  WideString name;
  int32_t kind = 1;
  WideString value;
  long number = 0;
  bool flag = true;
};

class MethodInvokeStatus {
 public:
  enum : int32_t { kSuccess = 1, kFailure = 0xFFFF };
  virtual ~MethodInvokeStatus() = default;
  int32_t code = 0;
  WideString message;
  WideString source;
};

namespace info {

class HandlerInfo {
 public:
  HandlerInfo() = default;
  HandlerInfo(const WideString& handlerName, const WideString& handlerType, const WideString& handlerDescription,
              const WideString& serverPath, const WideString& serverDirectory)
      : name(handlerName), type(handlerType), description(handlerDescription), path(serverPath),
        directory(serverDirectory) {}
  virtual ~HandlerInfo() = default;
  // Each text in its narrow form, owned by the record; never null.
  virtual const char* GetHandlerName() const { return Narrow(name); }
  virtual const char* GetHandlerType() const { return Narrow(type); }
  virtual const char* GetDescription() const { return Narrow(description); }
  virtual const char* GetServerPath() const { return Narrow(path); }
  virtual const char* GetServerDirectory() const { return Narrow(directory); }

  WideString name;
  WideString type;
  WideString description;
  WideString path;
  WideString directory;

 private:
  static const char* Narrow(const WideString& text) {
    const char* narrow = text.getCharPtr();
    return narrow ? narrow : "";
  }
};

class MethodInfo {
 public:
  virtual ~MethodInfo() = default;
  int32_t reserved = 0;
  int32_t callerValue = 0;
  WideString methodId;
  WideString description;
  TypeDesc returnType;
  bool flag = false;
  int32_t parameterCount = 0;
  WideString further;
};

class ParamInfo {
 public:
  virtual ~ParamInfo() = default;
  int32_t reserved = 0;
  int32_t callerValue = 0;
  WideString methodId;
  int32_t index = 0;
  WideString name;
  TypeDesc type;
  ParamDirection direction = kParamIn;
  bool optional = false;
  bool variant = false;
};

class ObjectInfo {
 public:
  ObjectInfo() { Clear(); }
  ObjectInfo(const ObjectInfo& other) { *this = other; }
  // A deep copy: the target is cleared, then gets the fields and a copy of
  // every property of the other.
  ObjectInfo& operator=(const ObjectInfo& other);
  virtual ~ObjectInfo() { Clear(); }
  void Clear() {
    kind = 2;
    name = WideString();
    flag = true;
    secondFlag = false;
    text = WideString();
    for (Property* property : properties) delete property;
    properties.clear();
  }

  // The byte-packed form of the description with its properties, as for
  // Property::Serialize.
  bool Serialize(unsigned char** block, int* size) const;
  // Reads a block that Serialize wrote on the same platform without
  // clearing first: absent texts keep their value and the properties read
  // are appended. False for a null block.
  bool Deserialize(const unsigned char* block);

  int32_t kind;
  WideString name;
  bool flag;
  bool secondFlag;
  WideString text;
  std::list<Property*> properties;  // owned
};

// What the server's security check judges: the handler type and the
// identity's handler data (a class file path, a class name).
class SecurityInfo {
 public:
  SecurityInfo(const std::string& handlerType, const std::string& handlerData)
      : type(handlerType), data(handlerData) {}
  virtual ~SecurityInfo() = default;
  std::string type;
  std::string data;
  // Whether a name that the rules list stands for the same object, for
  // kinds where one object has several spellings (a class file reached by
  // several paths); without it the texts are compared.
  std::function<bool(const std::string& listed)> sameObject;
};

namespace cache {

class CachedParamInfo {
 public:
  CachedParamInfo(const WideString& paramName, const TypeDesc& paramType, ParamDirection paramDirection)
      : name(paramName), type(paramType), direction(paramDirection) {}
  virtual ~CachedParamInfo() = default;
  bool operator==(const CachedParamInfo& other) const;
  WideString name;
  TypeDesc type;
  ParamDirection direction;
  bool optional = false;
  bool flag = false;
};

class CachedMethodInfo {
 public:
  CachedMethodInfo() = default;
  CachedMethodInfo(const CachedMethodInfo& other);
  CachedMethodInfo& operator=(const CachedMethodInfo&) = delete;
  virtual ~CachedMethodInfo();
  // Takes the parameter.
  void AddParameter(CachedParamInfo* parameter);
  bool operator==(const CachedMethodInfo& other) const;

  WideString methodId;
  WideString name;
  WideString description;
  TypeDesc returnType;
  int32_t flags = 0;
  std::list<CachedParamInfo*>* parameters = nullptr;  // owned; null when none
};

}  // namespace cache
}  // namespace info

namespace context {

class CreateObjectContext {
 public:
  virtual ~CreateObjectContext() = default;
  int32_t created = 0;
  WideString initString;
  int32_t connectToExisting = 0;
  WideString host;
  WideString userName;
  WideString password;
  WideString domain;
  Handler* createdObject = nullptr;
};

// One handler-owned pointer between the open and the close of a call.
struct MethodCallContext {
  void* data = nullptr;
};

// One handler-owned pointer between the open and the close of an iteration.
struct CollectionContext {
  void* data = nullptr;
};

}  // namespace context
}  // namespace quorvel::meta_object
