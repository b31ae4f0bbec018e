#pragma once
// What the object tags and custom tags share of the calls into objects.
#include <vector>

#include "meta_object/info.h"
#include "string/zo_text.h"

namespace quorvel {
class Request;
namespace meta_object {
class Handler;
namespace type {
class Object;
}
}  // namespace meta_object
}  // namespace quorvel

namespace quorvel::zml {

// "GET" reads a property and "SET" writes one (any case); anything else
// calls a method.
meta_object::MethodType MethodKindOf(const ZoText& methodType);

// A value's text as the page shows it, in the page's charset (empty, with
// the reason recorded, when the charset cannot carry it).
void WriteValue(Request* request, const meta_object::type::Object& value, ZoText& out);

// Records a handler status as its error, with the object's name as detail.
void RecordObjectStatus(Request* request, int status, const ZoText& object);

// Calls a method by name through the request's objects; the result (or
// null) goes to *result, which the caller gives back to the object. Errors
// are recorded on the request with label as detail; false when the method
// could not be described.
bool InvokeObjectMethod(Request* request, meta_object::Handler* object, const ZoText& method,
                        meta_object::MethodType kind, const std::vector<ZoText>& arguments,
                        const std::vector<ZoText>& types, meta_object::type::Object** result,
                        const ZoText& label);

}  // namespace quorvel::zml
