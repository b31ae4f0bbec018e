#pragma once
// What the script binding's "server" object does to the request: reading
// and writing its variables, building texts and tables for them, and the
// time-limit check. Results are 0 for success and -1 for a bad argument or
// a failure, unless stated.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

class Request;
namespace variable {
class Variable;
}

// The variable name under which a scope keeps its script context.
constexpr const char kScriptContextVariable[] = "__javaScriptContext";

// Looks name up in scope (null: the name's own scope prefix, else the
// default scope order) and hands the variable to the caller, who releases
// it. The configuration password is never read, whatever scope names it:
// -607 is recorded with the name and returned.
int JsHostGetVariable(Request* request, const ZoText& name, const ZoText* scope,
                      variable::Variable** out);
bool JsHostIsText(const variable::Variable* variable);
bool JsHostIsTable(const variable::Variable* variable);
int JsHostGetText(const variable::Variable* variable, ZoText& out);
int JsHostGetTableSize(const variable::Variable* variable, size_t* rows, size_t* columns);
// The bytes of one cell (row 0: column names, column 0: row names).
int JsHostGetCell(const variable::Variable* variable, size_t row, size_t column,
                  const char** data, size_t* length);
// A new empty text, or a table of that size, named with the request's next
// temporary name in the request scope; owned by the caller. A table of more
// cells than the binding builds records -603.
int JsHostCreateTextVariable(Request* request, variable::Variable** out);
int JsHostCreateTableVariable(Request* request, size_t rows, size_t columns,
                              variable::Variable** out);
int JsHostSetText(variable::Variable* variable, const char* text, size_t length);
// A position out of the table records -603 ("row = R col = C").
int JsHostSetCell(Request* request, variable::Variable* variable, size_t row, size_t column,
                  const char* text, size_t length);
// Assigns the variable's value to name in scope through the variable
// service: a text as itself, a table by its reference, which copies it.
// The script context's own name is refused (-10).
int JsHostSetVariable(Request* request, const ZoText& name, const ZoText* scope,
                      variable::Variable* variable);
void JsHostReleaseVariable(variable::Variable** variable);
// False, after recording -15, once the request has been marked as over its
// time limit (the mark is then acted upon); true otherwise.
bool JsHostCheckTimedOut(Request* request);

}  // namespace quorvel
