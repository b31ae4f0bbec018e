#pragma once
// Object-model values to VARIANT arguments and back: out values, results
// and collection items.
#include "com_runtime/automation.h"
#include "meta_object/types.h"

namespace quorvel::meta_object::handlers::com {

class COMHandler;

// value -> argument; false when it cannot be converted. The handler is the
// one making the call (its bound object describes records, its id table
// resolves interface ids).
bool ToArgument(COMHandler& handler, type::Object* value, ::quorvel::com::VARIANT& v);
void CleanUpArgument(::quorvel::com::VARIANT& v);
// After a call: the argument's new contents into the host's value.
bool UpdateOutValue(COMHandler& handler, ::quorvel::com::VARIANT& v, type::Object* value);
// A new value for a result, or null when it has no representation.
type::Object* ResultValue(COMHandler& handler, const ::quorvel::com::VARIANT& v);
// A collection item into the value made for it.
void FillItem(COMHandler& handler, ::quorvel::com::VARIANT& v, type::Object* value);
// A value holding a new registered handler bound to the object (one
// reference added for it); null when none can be made.
type::Object* ObjectValue(COMHandler& handler, ::quorvel::com::IUnknown* object, bool fromUnknown);

}  // namespace quorvel::meta_object::handlers::com
