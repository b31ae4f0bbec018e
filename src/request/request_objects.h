#pragma once
// What pages and actions need of the object service: creating an object
// bound to a variable, calling a method by name, and the release callback
// that the variables holding objects carry. The server implements it over
// its object service and hands it in (RequestApplication::GetObjects).
#include <cstdint>
#include <vector>

#include "meta_object/info.h"
#include "string/zo_text.h"
#include "variable/variable.h"

namespace quorvel {

class Request;
namespace meta_object {
class Handler;
namespace type {
class Object;
}
}  // namespace meta_object

// What the object-creation tags and action fill in.
struct CreateObjectRequest {
  ZoText handlerType;
  ZoText objectId;
  ZoText initString;
  ZoText expiryUrl;
  ZoText userName;
  ZoText password;
  ZoText systemObject;  // filled by the tag; not read here
  ZoText identity;
  int32_t connectToExisting = 0;
};

class RequestObjects {
 public:
  virtual ~RequestObjects() = default;

  // Creates the object of the record and, for a non-empty name, stores it
  // in that variable. The object holds one reference for the caller; null
  // after the errors were recorded on the request, or while the service
  // does not run.
  virtual meta_object::Handler* CreateObjectInstance(const ZoText& name, const ZoText& scope,
                                                     const CreateObjectRequest& record, Request* request) = 0;
  // Calls a method by name; the result (or null) goes to *result, which the
  // caller gives back to the object. Errors are recorded on the request
  // with label as detail; false when the method could not be described.
  virtual bool InvokeMethod(Request* request, meta_object::Handler* object, const ZoText& method,
                            meta_object::MethodType kind, const std::vector<ZoText>& arguments,
                            const std::vector<ZoText>& types, meta_object::type::Object** result,
                            const ZoText& label) = 0;
  // What a variable holding an object calls when it is released.
  virtual variable::ReleaseCallback GetReleaseCallback() = 0;
  // Whether an object of the identity could be created, asked of its
  // handler without creating one.
  virtual bool IsObjectAvailable(const char* identity) = 0;
  // The object handlers: name, type and library path ("[Internal]" for a
  // built-in one).
  struct HandlerListing {
    ZoText name;
    ZoText type;
    ZoText path;
  };
  virtual std::vector<HandlerListing> ListHandlers() = 0;
};

// The release callback for the object variables of the request: the one
// of its application's objects, or without them one that gives the
// variable's reference back at once.
variable::ReleaseCallback ObjectReleaseCallback(Request& request);

}  // namespace quorvel
