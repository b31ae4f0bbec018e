#pragma once
// Base of every built-in tag: one stateless object per keyword, shared by
// all worker threads, and the operations that the tags have in common
// (formatting, tag results held as variables).

#include <cstddef>
#include <vector>

#include "string/zo_text.h"

namespace quorvel {

class CTagIterator;
class FCalc;
class Request;

namespace meta_object {
class Handler;
namespace type {
class Object;
}
}  // namespace meta_object

namespace variable {
class Array;
class Variable;
class CookieVariableAttributes;
}  // namespace variable

namespace zml {

struct SortKey;

// The flags of one substitution call, handed to every tag by pointer: a tag
// that changes the render-as-text flag changes it for the later tags of the
// same call.
struct SubstitutionFlags {
  // Tags that yield a variable that is no plain text render it as text.
  bool renderAsText = false;
  // The text is part of an SQL statement: results are SQL-escaped (how, the
  // statement's SqlStatementScope says).
  bool sql = false;
};

class Tag {
public:
  Tag() = default;
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;
  virtual ~Tag();

  // Evaluates one tag occurrence. out is empty on entry; it is the tag's
  // result when the call returns true. htmlContext may be cleared so that
  // the result is not HTML-encoded. sqlState[0] is the call's SQL flag,
  // sqlState[1] the request's result-encoded flag before this tag. False
  // leaves the tag in the text.
  virtual bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                        SubstitutionFlags* flags, char* sqlState, Request* request) = 0;

  // ---- formatting ----
  // Applies a FORMAT (and INFORMAT) to text in place; false, text unchanged
  // and a warning in the debug log when it cannot be applied.
  static bool ApplyFormat(Request* request, ZoText& text, const char* format,
                          const char* inputFormat, const char* label);
  // The same for date and time values read with the bare input pattern.
  static bool ApplyDateTimeFormat(Request* request, ZoText& text, const char* format,
                                  const char* inputPattern, const char* label);

  // ---- tag results held as variables ----
  // Stores value under a fresh temporary name in request scope (the store
  // copies it; the caller keeps value) and returns its reference text, or
  // the rendered variable when the render-as-text flag is set.
  static bool ReturnAsTempVariable(variable::Variable* value, CTagIterator& it, ZoText& out,
                                   bool* htmlContext, const SubstitutionFlags* flags,
                                   Request* request);
  // Builds an assignment's value straight into the target when its first
  // metatag is a value-building tag; true when it handled the value.
  static bool AssignByTag(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& valueTag,
                          const ZoText& name, const ZoText& scope,
                          variable::CookieVariableAttributes* attributes, Request* request);
  // The cookie settings of an assignment to the cookie scope (id 6); null
  // for another scope. The caller owns the result.
  static variable::CookieVariableAttributes* MakeCookieAttributes(Tag* tag, bool valuesOnly,
                                                                   CTagIterator& it, int scopeId,
                                                                   Request* request);
  // The most cells BuildArray makes (about 170 MB of empty cells); larger
  // dimensions are refused with the memory error -1.
  static constexpr unsigned long kMostArrayCells = 4UL * 1024 * 1024;
  static bool BuildArray(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& it,
                         Request* request, const ZoText& name, const ZoText& scope,
                         variable::CookieVariableAttributes* attributes);
  static bool AssignDocument(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& it,
                             Request* request, const ZoText& name, const ZoText& scope,
                             variable::CookieVariableAttributes* attributes);
  static bool AssignNullObject(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& it,
                               Request* request, const ZoText& name, const ZoText& scope,
                               variable::CookieVariableAttributes* attributes);
  // ---- object calls ----
  // @CALLMETHOD: calls METHOD ("name(arguments)") of the object in OBJECT;
  // its result becomes out, or with intoVariable the variable name.
  static bool CallMethod(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& it, Request* request,
                         const ZoText& name, const ZoText& scope, bool intoVariable,
                         variable::CookieVariableAttributes* attributes);
  // Splits a method's argument text at its top-level commas; quotes at the
  // top level are removed, metatags, shortcuts and subscripts stay as
  // written (the invocation substitutes each argument once).
  static void SplitMethodArguments(const ZoText& text, std::vector<ZoText>& arguments);
  // Splits a PARAMTYPES text at commas outside quotes.
  static void SplitTypeList(const ZoText& text, std::vector<ZoText>& types);
  // Item number (from 1) of the collection of the object in a variable;
  // null when there is none. *holder gets the object with a reference that
  // the caller gives back (also when the result is null).
  static meta_object::type::Object* GetCollectionItem(Request* request, const ZoText& object,
                                                      const ZoText& scope, const ZoText& number,
                                                      meta_object::Handler** holder);
  // The assignments whose value is @CREATEOBJECT or @OBJECTAT.
  static bool AssignCreatedObject(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& it,
                                  Request* request, const ZoText& name, const ZoText& scope,
                                  variable::CookieVariableAttributes* attributes);
  static bool AssignObjectAt(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& it,
                             Request* request, const ZoText& name, const ZoText& scope,
                             variable::CookieVariableAttributes* attributes);
  // Cell (row, column) of the request's current result set.
  static bool GetResultCell(Request* request, ZoText& out, size_t row, size_t column);

  // ---- array operations ----
  // The arguments after keyword are those of Evaluate. keyword is the
  // tag's own: "@SORT" sorts the array in place, "@DISTINCT" returns a new
  // temporary array of its distinct rows.
  static bool SortArray(Tag* tag, const char* keyword, bool valuesOnly, ZoText& out,
                        CTagIterator& it, bool* htmlContext, SubstitutionFlags* flags,
                        char* sqlState, Request* request);
  // "@UNION" or "@INTERSECT" of two arrays of the same columns.
  static bool CombineArrays(Tag* tag, const char* keyword, bool valuesOnly, ZoText& out,
                            CTagIterator& it, bool* htmlContext, SubstitutionFlags* flags,
                            char* sqlState, Request* request);
  // "@FILTER" (the rows whose expression holds) or "@MAP" (one value per row).
  static bool FilterArray(Tag* tag, const char* keyword, bool valuesOnly, ZoText& out,
                          CTagIterator& it, bool* htmlContext, SubstitutionFlags* flags,
                          char* sqlState, Request* request);
  // The sort keys of a COLS text over an array of that many columns; their
  // number, or -1 after error -618 was recorded.
  static int ParseSortColumns(Request* request, variable::Array* array, int columns,
                              const char* spec, std::vector<SortKey>& keys, FCalc* calc,
                              const ZoText& keyword);
  // The sort type a column's cells suggest: kSortNum or kSortDict.
  static int DetectSortType(variable::Array* array, int column, FCalc* calc);
  // Turns the column references of an expression ("#2", "#price") into cell
  // references of one row of the named array; false for a name that no
  // column has.
  static bool ExpandColumnReferences(ZoText& expr, variable::Array* array, int rowIndex,
                                     const ZoText& arrayName);
};

}  // namespace zml
}  // namespace quorvel
