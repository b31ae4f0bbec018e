#pragma once
// Typed values of the object model and the variables of a request: a value
// into a script variable (a structure becomes a named row, an array a
// table, an object a variable holding it) and a variable back into a
// value, plus the value's text both ways.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

class PageText;
class Request;
namespace meta_object::type {
class Object;
}
namespace variable {
class Variable;
class VariableAttributes;
}  // namespace variable

// A typed value into a script variable; 0 or an error number. A variable
// holding an object carries the release callback of the request's objects;
// texts are written in the request's page charset.
int AssignObjectToVariable(meta_object::type::Object* value, Request* request, const ZoText& name,
                           const ZoText& scope, const variable::VariableAttributes* attributes);
// A script variable into a typed value; 0 or -800. Texts are read in the
// page's charset.
int AssignVariableToObject(variable::Variable* variable, meta_object::type::Object* value, const PageText& page);
// The text of a scalar value, and a scalar value from a text, in the page's
// charset; 0 or -800 (a text the charset cannot carry included).
int GetValueText(const meta_object::type::Object* value, ZoText& out, const PageText& page);
int SetValueFromText(const ZoText& text, meta_object::type::Object* value, const PageText& page);
// Rows and columns of an array value (1 and 1 for a scalar, 0 and 0 for
// more than two dimensions).
void GetArrayShape(meta_object::type::Object* value, size_t& rows, size_t& columns);

}  // namespace quorvel
