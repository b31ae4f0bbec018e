#pragma once
// Typed values of the object model and the variables of a request: a value
// into a script variable (a structure becomes a named row, an array a
// table, an object a variable holding it) and a variable back into a
// value, plus the value's text both ways.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

class Request;
namespace meta_object::type {
class Object;
}
namespace variable {
class Variable;
class VariableAttributes;
}  // namespace variable

// A typed value into a script variable; 0 or an error number. A variable
// holding an object carries the release callback of the request's objects.
int AssignObjectToVariable(meta_object::type::Object* value, Request* request, const ZoText& name,
                           const ZoText& scope, const variable::VariableAttributes* attributes);
// A script variable into a typed value; 0 or -800.
int AssignVariableToObject(variable::Variable* variable, meta_object::type::Object* value);
// The text of a scalar value, and a scalar value from a text; 0 or -800.
int GetValueText(meta_object::type::Object* value, ZoText& out);
int SetValueFromText(const ZoText& text, meta_object::type::Object* value);
// Rows and columns of an array value (1 and 1 for a scalar, 0 and 0 for
// more than two dimensions).
void GetArrayShape(meta_object::type::Object* value, size_t& rows, size_t& columns);

}  // namespace quorvel
