// The array operations of the tag unit: sorting and distinct rows (@SORT,
// @DISTINCT), union and intersection (@UNION, @INTERSECT), filtering and
// mapping (@FILTER, @MAP). Comparisons never consult the process locale:
// text is compared by bytes or through the fixed Latin-1 case map, numbers
// through the request's own number characters.

#include "zml/array_operations.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "request/request.h"
#include "string/case_tables.h"
#include "variable/array.h"
#include "variable/held_variable.h"
#include "variable/reference_text.h"
#include "variable/scope.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/calc.h"
#include "zml/substitute.h"
#include "zml/tag.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml {

namespace {

using variable::HeldVariable;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

// Reads an attribute (by name, else by position; 0: by name only) with one
// pair of quotes removed; false when it is absent.
bool ReadAttribute(CTagIterator& it, const char* name, int position, ZoText& out) {
  // Cleared first so that an absent attribute leaves out empty; FilterArray's test for a missing
  // expression counts on this.
  out.Clear();
  return it.GetAttribute(name, position, out, true);
}

void SubstitutePlain(Request* request, ZoText& text) {
  SubstituteMetaTags(request, text, kWholeText, false, false, false, false);
}

// Reads and substitutes an attribute; empty when absent.
void ReadSubstituted(Request* request, CTagIterator& it, const char* name, int position,
                     ZoText& out) {
  if (ReadAttribute(it, name, position, out)) SubstitutePlain(request, out);
}

FCalc MakeCalc(Request* request) {
  return FCalc(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar());
}

// The detail text names the tag and the attribute at fault, for example "In @UNION, ARRAY2
// attribute."
void RecordArrayExpected(Request* request, const char* keyword, const char* attribute) {
  ZoText detail("In ");
  detail += keyword;
  detail += ", ";
  detail += attribute;
  detail += " attribute.";
  request->AddError(kErrArrayExpected, detail.GetTextEx());
}

// Whether the text at p begins with the keyword, letters compared through
// the upper-case map.
bool BeginsWithKeyword(const char* p, const char* keyword) {
  // The keyword has to be in upper case, because only the text goes through the map. What follows
  // the match is left to the caller: "DESC,2" begins with "DESC", and so does "DESCNUM".
  for (; *keyword != 0; ++p, ++keyword) {
    if (*p == 0) return false;
    // The cast to unsigned char keeps the table index between 0 and 255 for bytes above 127, where
    // plain char may be negative.
    if (static_cast<char>(i18n::k2upper[static_cast<unsigned char>(*p)]) != *keyword) return false;
  }
  return true;
}

// Copies data row source of from into row target of to, columns 0 to
// columns.
void CopyRow(const variable::Array& from, size_t source, variable::Array& to, size_t target,
             size_t columns) {
  for (size_t c = 0; c <= columns; ++c) {
    to.SetCell(target, c, from.GetCellData(source, c), from.GetCellLength(source, c));
  }
}

// A new array of the handles' rows with the given header row.
void BuildFromRows(const std::vector<ArrayBuffer>& rows, const variable::Array* header,
                   size_t columns, variable::Array& out) {
  // The row count leaves out the header: with three handles the array gets a count of 3, the
  // header goes to row 0 and the data to rows 1 to 3. The handles are read here, so their source
  // arrays must still be unchanged.
  out.SetDimensions(rows.size(), columns);
  if (header != nullptr) CopyRow(*header, 0, out, 0, columns);
  size_t k = 0;
  for (const ArrayBuffer& row : rows) {
    CopyRow(*row.GetArray(), static_cast<size_t>(row.GetRow()), out, ++k, columns);
  }
}

// One handle per data row, stably sorted.
std::vector<ArrayBuffer> SortedRows(const variable::Array* array, const SortContext& context) {
  // The handles hold row numbers into the array and a pointer to the context, not cell data. Both
  // must outlive the vector, and the array's rows must not move while it is in use.
  std::vector<ArrayBuffer> rows;
  rows.reserve(array->GetRows());
  for (size_t r = 1; r <= array->GetRows(); ++r) {
    rows.emplace_back(array, static_cast<int64_t>(r), &context);
  }
  // Stability matters beyond order: rows with equal keys stay in array order, so KeepDistinct
  // later keeps the one that came first in the array.
  std::stable_sort(rows.begin(), rows.end());
  return rows;
}

// Keeps the first of every run of equal rows.
void KeepDistinct(std::vector<ArrayBuffer>& rows) {
  // Only neighbours are compared, so the rows must already be sorted by the same keys. Equality
  // covers the key columns alone: with COLS "1", the rows (a, 1) and (a, 2) count as duplicates
  // and the first one stays.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// The name by which an expression reaches the array: a reference text
// becomes scope$name when its key is one of the request's scopes, since a
// reference cannot stand in a cell reference.
ZoText ArrayNameForCells(Request* request, const ZoText& name) {
  if (!VariableStoreService::IsReference(name)) return name;
  variable::ReferenceTag tag;
  if (!variable::FindReferenceTag(name, tag)) return name;
  ZoText scope;
  // A key that resolves to a custom scope has no scope name to put before the "$", so the
  // reference text is handed back as it came.
  if (request->ResolveScope(tag.userRef, scope) == SCOPE_CUSTOM) return name;
  scope += "$";
  scope += tag.name;
  return scope;
}

// The keys of a COLS text and what the row handles of one operation share.
class Sorting {
public:
  explicit Sorting(Request* request)
      : request_(request),
        calc_(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar()) {}
  // Copying is ruled out because context_ points to this object's own keys_ and calc_, and the row
  // handles in turn point to context_. A copy would still point into the object it was made from.
  Sorting(const Sorting&) = delete;
  Sorting& operator=(const Sorting&) = delete;

  // False after the COLS text was refused (-618 recorded).
  bool Prepare(variable::Array* array, const ZoText& spec, const char* keyword) {
    // The array given here decides the column numbers and the detected types. CombineArrays passes
    // its first array, and the keys then apply to the rows of both.
    const size_t columns = array->GetColumns();
    if (Tag::ParseSortColumns(request_, array, static_cast<int>(columns), spec.GetTextEx(), keys_,
                              &calc_, ZoText(keyword)) < 0) {
      return false;
    }
    // The context is filled only after the keys are final, since a later change to keys_ could
    // move the data it points to. Handles may be built from Context() only when Prepare has
    // returned true.
    context_.columns = columns;
    context_.keys = keys_.data();
    context_.keyCount = static_cast<int32_t>(keys_.size());
    context_.calc = &calc_;
    return true;
  }
  const SortContext& Context() const { return context_; }

private:
  Request* request_;
  FCalc calc_;
  std::vector<SortKey> keys_;
  SortContext context_;
};

}  // namespace

// ---- row handles ---------------------------------------------------------------

int ArrayBuffer::CompareColumn(const ArrayBuffer& b, const SortKey& key) const {
  const size_t column = static_cast<size_t>(key.column);
  const size_t row = static_cast<size_t>(row_);
  const size_t otherRow = static_cast<size_t>(b.row_);
  // A cell without data is given length 0, so it compares like an empty text under the two text
  // types.
  const char* x = array_->GetCellData(row, column);
  const char* y = b.array_->GetCellData(otherRow, column);
  const size_t xLength = x != nullptr ? array_->GetCellLength(row, column) : 0;
  const size_t yLength = y != nullptr ? b.array_->GetCellLength(otherRow, column) : 0;
  const size_t shorter = xLength < yLength ? xLength : yLength;
  switch (key.type) {
    case kSortAlpha: {
      // memcmp is skipped at length 0 because either pointer may be null then. Bytes compare as
      // unsigned here, so those above 127 come after the ASCII letters.
      const int c = shorter != 0 ? std::memcmp(x, y, shorter) : 0;
      if (c != 0) return c;
      break;
    }
    case kSortDict:
      for (size_t i = 0; i < shorter; ++i) {
        // Mapped bytes compare as signed values, so one above 127 becomes negative and sorts
        // before the ASCII letters, the reverse of the alpha type. Any change here alters the
        // stored order of sorted arrays.
        const int cx = static_cast<signed char>(i18n::k2upper[static_cast<unsigned char>(x[i])]);
        const int cy = static_cast<signed char>(i18n::k2upper[static_cast<unsigned char>(y[i])]);
        if (cx != cy) return cx < cy ? -1 : 1;
      }
      break;
    case kSortNum: {
      ZoText a;
      ZoText bText;
      a.SetEqualTo(x != nullptr ? x : "", xLength, 0);
      bText.SetEqualTo(y != nullptr ? y : "", yLength, 0);
      // The result is returned directly, without the length rule at the end of the method, so
      // numbers the calculator finds equal stay equal however long their texts are.
      return context_->calc->Compare(a, bText);
    }
    default:
      assert(!"0");
      return 0;
  }
  // Reached when the shorter text is a prefix of the other; the shorter one then comes first, as
  // "ab" before "abc".
  return xLength < yLength ? -1 : xLength > yLength ? 1 : 0;
}

// The first key whose cells differ decides the order. With keys "1, 2 DESC", the rows (a, 5) and
// (a, 9) tie on column 1, and column 2 puts 9 first. Both handles must share one context, or their
// keys would not be the same.
bool ArrayBuffer::operator<(const ArrayBuffer& b) const {
  assert(context_ != nullptr && context_ == b.context_ && context_->calc != nullptr);
  if (array_ == b.array_ && row_ == b.row_) return false;
  for (int32_t i = 0; i < context_->keyCount; ++i) {
    const SortKey& key = context_->keys[i];
    const int c = CompareColumn(b, key);
    if (c == 0) continue;
    // Descending order turns the test round instead of negating the result, so a tie is still "not
    // less" in both directions, as the stable sort requires.
    return key.direction == 0 ? c < 0 : c > 0;
  }
  return false;
}

// Direction plays no part in equality. Two rows are equal exactly when no key column differs,
// which agrees with operator< finding neither one smaller; KeepDistinct and the merge in
// CombineArrays depend on that agreement.
bool ArrayBuffer::operator==(const ArrayBuffer& b) const {
  assert(context_ != nullptr && context_ == b.context_ && context_->calc != nullptr);
  if (array_ == b.array_ && row_ == b.row_) return true;
  for (int32_t i = 0; i < context_->keyCount; ++i) {
    if (CompareColumn(b, context_->keys[i]) != 0) return false;
  }
  return true;
}

// ---- sort keys -----------------------------------------------------------------

int Tag::DetectSortType(variable::Array* array, int column, FCalc* calc) {
  const size_t rows = array->GetRows();
  // Samples the first, last and middle rows; for 10 rows these are 1, 10 and 6. A single cell that
  // is not a number makes the column a dictionary sort, while text in a row outside the sample
  // goes unnoticed.
  const size_t probes[] = {1, rows, rows / 2 + 1};
  ZoText cell;
  for (size_t row : probes) {
    array->GetCellText(row, static_cast<size_t>(column), cell);
    if (!calc->IsNumber(cell)) return kSortDict;
  }
  return kSortNum;
}

// Reads a comma-separated list in which each entry is a column followed by optional words for
// direction and type. "2 DESC NUM, 1" gives column 2 descending as numbers, then column 1 with the
// defaults. Returns the number of keys, or -1 after recording an error that begins with the tag's
// keyword.
int Tag::ParseSortColumns(Request* request, variable::Array* array, int columns,
                          const char* spec, std::vector<SortKey>& keys, FCalc* calc,
                          const ZoText& keyword) {
  keys.clear();
  const auto fail = [&](const char* message) {
    ZoText detail(keyword);
    detail += message;
    request->AddError(kErrSortColumns, detail.GetTextEx());
    return -1;
  };
  static const struct {
    const char* word;
    bool isDirection;
    int32_t value;
  } kKeywords[] = {{"ASC", true, 0},        {"DESC", true, 1},     {"SMART", false, kSortAutomatic},
                   {"DICT", false, kSortDict}, {"NUM", false, kSortNum}, {"ALPHA", false, kSortAlpha}};

  const char* p = spec != nullptr ? spec : "";
  // The key being read is stored only at a comma or at the end of the text; hasColumn tells
  // whether its column is known yet.
  SortKey current;
  bool hasColumn = false;
  while (*p != 0) {
    if (IsBlank(*p)) {
      ++p;
      continue;
    }
    if (*p == ',') {
      // Refuses a leading comma and an empty entry as in "1,,2". A comma at the very end passes,
      // because the key before it is already stored and nothing is pending.
      if (!hasColumn) return fail(": Column name or number must be specified first");
      keys.push_back(current);
      current = SortKey();
      hasColumn = false;
      ++p;
      continue;
    }
    if (!hasColumn) {
      long column = 0;
      if (IsDigit(*p)) {
        char* end = nullptr;
        // strtol reports overflow through errno alone and does not clear it on success, so an
        // older value has to be reset first. The number must also end at a blank, a comma or the
        // end of the text, so "2nd" is refused, not read as column 2.
        errno = 0;
        column = std::strtol(p, &end, 10);
        if (errno != 0 || column < 1 || column > columns ||
            !(*end == 0 || IsBlank(*end) || *end == ',')) {
          return fail(": Invalid column specified");
        }
        p = end;
      } else {
        const char* start = p;
        while (*p != 0 && !IsBlank(*p) && *p != ',') ++p;
        const std::string name(start, static_cast<size_t>(p - start));
        column = array->FindColumn(name.c_str());
        // A result of 0 is refused as well, since sort columns count from 1.
        if (column <= 0) return fail(": Invalid column specified");
      }
      current.column = static_cast<int32_t>(column);
      hasColumn = true;
      continue;
    }
    bool matched = false;
    // Words may come in any order, and a later one overrides an earlier one of its sort: "1 ASC
    // DESC" sorts descending. Since p moves on by the word's length only, no blank is needed
    // between two words.
    for (const auto& entry : kKeywords) {
      if (!BeginsWithKeyword(p, entry.word)) continue;
      if (entry.isDirection) {
        current.direction = entry.value;
      } else {
        current.type = entry.value;
      }
      p += std::strlen(entry.word);
      matched = true;
      break;
    }
    if (!matched) {
      return fail(keyword == "@SORT" ? ": Invalid type or direction specified"
                                     : ": Invalid type specified");
    }
  }
  if (hasColumn) keys.push_back(current);
  // With an empty or blank COLS text each column becomes a key from left to right, so @DISTINCT,
  // for example, then compares whole rows.
  if (keys.empty()) {
    for (int c = 1; c <= columns; ++c) {
      SortKey key;
      key.column = c;
      keys.push_back(key);
    }
  }
  // Automatic types must be settled here, before any comparison: CompareColumn has no case for
  // them and would assert.
  for (SortKey& key : keys) {
    if (key.type == kSortAutomatic) key.type = DetectSortType(array, key.column, calc);
  }
  return static_cast<int>(keys.size());
}

// ---- @SORT and @DISTINCT ----------------------------------------------------------

bool Tag::SortArray(Tag*, const char* keyword, bool valuesOnly, ZoText& out, CTagIterator& it,
                    bool* htmlContext, SubstitutionFlags* flags, char*, Request* request) {
  // Both tags sort the same way and part only at the result: @DISTINCT returns a new array, @SORT
  // changes the stored one and returns no text. A call for values only, or without a variable
  // service, ends with false and no error recorded.
  const bool distinct = std::strcmp(keyword, "@DISTINCT") == 0;
  assert(distinct || std::strcmp(keyword, "@SORT") == 0);
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope, spec;
  ReadSubstituted(request, it, "ARRAY", 1, name);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ReadSubstituted(request, it, "COLS", 0, spec);

  variable::Variable* found = nullptr;
  variable::VariableStore* store = nullptr;
  service->LookupVariable(request, name, scope, &found, &store);
  HeldVariable held(found);
  variable::Array* array = held.AsArray();
  // The store is needed besides the array, because @SORT writes its rows back through it.
  if (array == nullptr || store == nullptr) {
    RecordArrayExpected(request, keyword, "ARRAY");
    return false;
  }
  const size_t columns = array->GetColumns();
  Sorting sorting(request);
  if (!sorting.Prepare(array, spec, keyword)) return false;
  std::vector<ArrayBuffer> rows = SortedRows(array, sorting.Context());
  if (distinct) KeepDistinct(rows);

  // The rows are gathered in a separate array because the handles still read from the source;
  // writing in place would overwrite rows that have yet to be copied.
  variable::Array result("", "", nullptr, 0, 0);
  BuildFromRows(rows, array, columns, result);
  if (distinct) return ReturnAsTempVariable(&result, it, out, htmlContext, flags, request);

  // The sorted rows go back into the stored array through its store, all
  // at once; the header row stays as it is.
  out.Clear();
  store->SetRows(*array, result);
  return true;
}

// ---- @UNION and @INTERSECT --------------------------------------------------------

bool Tag::CombineArrays(Tag*, const char* keyword, bool valuesOnly, ZoText& out, CTagIterator& it,
                        bool* htmlContext, SubstitutionFlags* flags, char*, Request* request) {
  const bool intersect = std::strcmp(keyword, "@INTERSECT") == 0;
  assert(intersect || std::strcmp(keyword, "@UNION") == 0);
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name1, scope1, name2, scope2, spec;
  ReadSubstituted(request, it, "ARRAY1", 1, name1);
  ReadSubstituted(request, it, "SCOPE1", 0, scope1);
  ReadSubstituted(request, it, "ARRAY2", 2, name2);
  ReadSubstituted(request, it, "SCOPE2", 0, scope2);
  ReadSubstituted(request, it, "COLS", 0, spec);

  HeldVariable held1(service->FindVariable(name1, scope1, request));
  variable::Array* first = held1.AsArray();
  if (first == nullptr) {
    RecordArrayExpected(request, keyword, "ARRAY1");
    return false;
  }
  HeldVariable held2(service->FindVariable(name2, scope2, request));
  variable::Array* second = held2.AsArray();
  if (second == nullptr) {
    RecordArrayExpected(request, keyword, "ARRAY2");
    return false;
  }
  // One set of keys and one column count serve both arrays from here on, so the counts must agree
  // before any row is compared or copied.
  if (first->GetColumns() != second->GetColumns()) {
    ZoText detail("In ");
    detail += keyword;
    detail += ", ARRAY1 and ARRAY2 attribute.";
    request->AddError(kErrColumnCounts, detail.GetTextEx());
    return false;
  }
  const size_t columns = first->GetColumns();
  Sorting sorting(request);
  if (!sorting.Prepare(first, spec, keyword)) return false;
  std::vector<ArrayBuffer> a = SortedRows(first, sorting.Context());
  std::vector<ArrayBuffer> b = SortedRows(second, sorting.Context());
  KeepDistinct(a);
  KeepDistinct(b);

  std::vector<ArrayBuffer> rows;
  size_t i = 0;
  size_t j = 0;
  // Merges two sorted lists without duplicates, which is why both went through KeepDistinct under
  // the same context. With keys 1, 3 in the first array and 2, 3 in the second, a union yields 1,
  // 2, 3 and an intersection only 3.
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      if (!intersect) rows.push_back(a[i]);
      ++i;
    } else if (b[j] < a[i]) {
      if (!intersect) rows.push_back(b[j]);
      ++j;
    } else {
      // For equal keys the first array's row is taken and both sides advance, so columns outside
      // the keys come from ARRAY1.
      rows.push_back(a[i]);
      ++i;
      ++j;
    }
  }
  // At most one list has rows left here. They belong to a union as they stand; an intersection has
  // nothing left to match them with.
  if (!intersect) {
    rows.insert(rows.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    rows.insert(rows.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
  }

  variable::Array result("", "", nullptr, 0, 0);
  // The header comes from the array that supplied the first result row, so a union that starts
  // with a row of ARRAY2 gets that array's header. An empty result gets none.
  BuildFromRows(rows, rows.empty() ? nullptr : rows.front().GetArray(), columns, result);
  return ReturnAsTempVariable(&result, it, out, htmlContext, flags, request);
}

// ---- @FILTER and @MAP --------------------------------------------------------------

bool Tag::ExpandColumnReferences(ZoText& expr, variable::Array* array, int rowIndex,
                                 const ZoText& arrayName) {
  // p points into expr, so the new text is built apart and assigned only at the end. When an
  // unknown column name ends the method early, expr is unchanged.
  const char* p = expr.GetTextEx();
  const size_t length = expr.GetUsableDataSize();
  ZoText expanded;
  const auto cellReference = [&](long column) {
    expanded += "@@";
    expanded += arrayName;
    expanded.AppendFormat("[%d,%ld]", rowIndex, column);
  };
  size_t i = 0;
  while (i < length) {
    // A "#" that no letter, digit or underscore follows is ordinary text. For array "a" and row 2,
    // "#1 > 5" becomes "@@a[2,1] > 5", while "# 1" stays as it is.
    if (p[i] != '#' || i + 1 >= length || !IsNameChar(p[i + 1])) {
      expanded.Append(p + i, 1);
      ++i;
      continue;
    }
    size_t end = i + 1;
    // A leading digit makes this a column number, and only digits belong to it: "#2x" refers to
    // column 2 and is followed by a plain "x". Otherwise the longest run of name characters is
    // looked up as a column name.
    if (IsDigit(p[end])) {
      while (end < length && IsDigit(p[end])) ++end;
      const std::string digits(p + i + 1, end - i - 1);
      cellReference(std::strtol(digits.c_str(), nullptr, 10));
    } else {
      while (end < length && IsNameChar(p[end])) ++end;
      const std::string name(p + i + 1, end - i - 1);
      const int column = array->FindColumn(name.c_str());
      if (column <= 0) return false;
      cellReference(column);
    }
    i = end;
  }
  expr = expanded;
  return true;
}

// Runs one expression per data row. @FILTER keeps the rows whose result is not "0", with the
// header; @MAP collects the substituted texts into a new array of one column. The source array is
// not changed.
bool Tag::FilterArray(Tag*, const char* keyword, bool valuesOnly, ZoText& out, CTagIterator& it,
                      bool* htmlContext, SubstitutionFlags* flags, char*, Request* request) {
  const bool map = std::strcmp(keyword, "@MAP") == 0;
  assert(map || std::strcmp(keyword, "@FILTER") == 0);
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, expression, scope;
  ReadSubstituted(request, it, "ARRAY", 1, name);
  // Read without substitution, unlike the other attributes: the column references must first be
  // turned into cells of the current row, and substitution then has to run anew for each row.
  ReadAttribute(it, map ? "VALUE" : "EXPR", 2, expression);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  if (expression.GetUsableDataSize() == 0) {
    request->AddError(kErrArrayText, map ? "Missing VALUE expression" : "Missing EXPR expression");
    return false;
  }
  // A separate scope is folded into the name, so that "a" with scope "request" becomes "request$a"
  // and the cell references built from the name carry the scope too. A name with its own prefix is
  // left alone; the split runs on a copy.
  if (scope.GetUsableDataSize() != 0) {
    ZoText prefix;
    ZoText bare(name);
    SplitScopedName(prefix, bare);
    if (prefix.GetUsableDataSize() == 0) {
      ZoText scoped(scope);
      scoped += "$";
      scoped += name;
      name = scoped;
      scope.Clear();
    }
  }
  HeldVariable held(service->FindVariable(name, scope, request));
  variable::Array* array = held.AsArray();
  if (array == nullptr) {
    RecordArrayExpected(request, keyword, "ARRAY");
    return false;
  }
  const ZoText cellsName = ArrayNameForCells(request, name);
  const size_t rows = array->GetRows();
  const size_t columns = array->GetColumns();
  FCalc calc = MakeCalc(request);
  std::vector<ZoText> values;
  std::vector<size_t> kept;
  ZoText prepared;
  for (size_t r = 1; r <= rows; ++r) {
    // Each row starts again from the raw expression, since the steps below change the text in
    // place. An unknown column name ends the whole call; with no data rows the expression is not
    // looked at.
    prepared = expression;
    if (!ExpandColumnReferences(prepared, array, static_cast<int>(r), cellsName)) {
      request->AddError(kErrFilterExpression, "Invalid column name.");
      return false;
    }
    if (map) {
      SubstituteMetaTags(request, prepared, kWholeText, false, false, true, false);
      values.push_back(prepared);
      continue;
    }
    FCalc::PrepareExpression(prepared);
    SubstitutePlain(request, prepared);
    // A failed evaluation drops the row; its error stays recorded.
    if (calc.Evaluate(prepared) == 0 && !(prepared == "0")) kept.push_back(r);
  }

  variable::Array result("", "", nullptr, 0, 0);
  if (map) {
    result.SetDimensions(values.size(), 1);
    for (size_t r = 0; r < values.size(); ++r) {
      // values counts from 0 but data rows from 1, as row 0 is the header; @MAP sets no header.
      result.SetCell(r + 1, 1, values[r].GetTextEx(), values[r].GetUsableDataSize());
    }
  } else {
    result.SetDimensions(kept.size(), columns);
    CopyRow(*array, 0, result, 0, columns);
    // kept holds ascending row numbers, so the source order survives: rows 2 and 5 become rows 1
    // and 2.
    for (size_t k = 0; k < kept.size(); ++k) CopyRow(*array, kept[k], result, k + 1, columns);
  }
  // The hold on the source ends before the result is handed over. All cells have been copied by
  // now, and array must not be used after this point.
  held.reset(nullptr);
  return ReturnAsTempVariable(&result, it, out, htmlContext, flags, request);
}

}  // namespace quorvel::zml
