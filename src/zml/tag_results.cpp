// Tag results held as variables: temporary variables and their reference
// texts, value-building assignments, the array builder and result cells.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "request/request.h"
#include "variable/array.h"
#include "variable/scope.h"
#include "variable/variable_attributes.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/result_codes.h"
#include "zml/keywords.h"
#include "zml/render_variable.h"
#include "zml/substitute.h"
#include "zml/tag.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml {

namespace {

// Substitutes an attribute value with every flag off but values-only.
void Substitute(Request* request, ZoText& text, bool valuesOnly) {
  SubstituteMetaTags(request, text, kWholeText, valuesOnly, false, false, false);
}

bool IsEmpty(const ZoText& text) { return text.GetUsableDataSize() == 0; }

// Number of occurrences of needle in hay; an occurrence that ends exactly
// at the end is not counted when trailing is false.
size_t CountOccurrences(const ZoText& hay, const ZoText& needle, bool trailing) {
  // An empty needle is answered before the search, because each step advances by the needle's
  // length and a length of 0 would find the same place forever. Hits do not overlap: the next
  // search starts behind the current one.
  const size_t n = needle.GetUsableDataSize();
  if (n == 0) return 0;
  size_t count = 0;
  for (size_t at = hay.Pos(needle.GetTextEx(), 0, true); at != ZoData::npos;
       at = hay.Pos(needle.GetTextEx(), at + n, true)) {
    // With ";" as needle, "a;b;" gives 1 when trailing is false and 2 when it is true. BuildArray
    // uses the first form for rows, so that a closing row delimiter does not add an empty row.
    if (!trailing && at + n == hay.GetUsableDataSize()) break;
    ++count;
  }
  return count;
}

// Empty text and text that does not begin with a number both give 0, which BuildArray takes as a
// dimension that was not given. Characters after the number are ignored: "12x" gives 12.
long ReadLong(const ZoText& text) {
  if (IsEmpty(text)) return 0;
  long value = 0;
  std::sscanf(text.GetTextEx(), "%ld", &value);
  return value;
}

// Fills the data cells from VALUE row by row; false when VALUE does not fit
// the dimensions.
bool FillCells(variable::Array& array, const ZoText& value, const ZoText& cdelim,
               const ZoText& rdelim, size_t rows, size_t columns) {
  // For two rows by two columns, "a,b;c,d" runs as follows: a ends at the comma at 1, b at the
  // semicolon at 3, c at the comma at 5, and d at the end of the text. The row counter then stands
  // at 3, one past the last row, which is the sign of success.
  const size_t length = value.GetUsableDataSize();
  const size_t cn = cdelim.GetUsableDataSize();
  const size_t rn = rdelim.GetUsableDataSize();
  const char* data = value.GetTextEx();
  size_t pos = 0;
  // Row and column subscripts count from 1, as SetCell is given them.
  size_t r = 1;
  size_t c = 1;
  while (pos < length) {
    // Text remains although every row is filled, so VALUE has more rows than the array.
    if (r > rows) return false;
    // Both delimiters are searched from the start of the current cell. Which of them comes first
    // decides whether the row has the right number of cells.
    const size_t next = value.Pos(cdelim.GetTextEx(), pos, true);
    const size_t rowEnd = value.Pos(rdelim.GetTextEx(), pos, true);
    const bool lastColumn = c == columns;
    const bool hasNext = next != ZoData::npos;
    const bool hasRowEnd = rowEnd != ZoData::npos;
    if (hasNext && hasRowEnd && next > 0 && rowEnd > 0) {
      // A row end before the last column means too few cells, and a column delimiter before the
      // row end in the last column means too many. With two columns, "a;b,c" fails on the first
      // cell and "a,b,c;d,e" on the second.
      if ((rowEnd < next && !lastColumn) || (next < rowEnd && lastColumn)) return false;
    }
    // Only the last row may go without a closing row delimiter.
    if (!hasRowEnd && r != rows) return false;
    size_t cellEnd;
    size_t resume;
    // No column delimiter is left, so this has to be the last column; the cell runs to the row end
    // or, in the final row, to the end of the text.
    if (!hasNext) {
      if (!lastColumn) return false;
      if (!hasRowEnd) {
        cellEnd = length;
        resume = length;
      } else {
        cellEnd = rowEnd;
        resume = rowEnd + rn;
      }
    } else if (!lastColumn) {
      cellEnd = next;
      resume = next + cn;
    } else {
      if (!hasRowEnd || rowEnd == 0) return false;
      cellEnd = rowEnd;
      resume = rowEnd + rn;
    }
    array.SetCell(r, c, data + pos, cellEnd - pos);
    if (lastColumn) {
      ++r;
      c = 1;
    } else {
      ++c;
    }
    pos = resume;
  }
  // A closing row delimiter is accepted, since it leaves the position at the end of the text with
  // the row counter already advanced. Text that ends before all rows are filled gives false.
  return r == rows + 1;
}

}  // namespace

Tag::~Tag() = default;

// Stores value under a fresh temporary name in the request scope and writes its reference text to
// out. When an argument or the service is missing, or storing fails, the result is false and out
// keeps its earlier text.
bool Tag::ReturnAsTempVariable(variable::Variable* value, CTagIterator& it, ZoText& out,
                               bool* htmlContext, const SubstitutionFlags* flags,
                               Request* request) {
  if (value == nullptr || request == nullptr) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name;
  request->MakeTempVariableName(name);
  ZoText key;
  request->GetScopeKey(SCOPE_REQUEST, key);
  // The variable gets its name and scope key before it is stored, so the object agrees with the
  // name and key passed to StoreVariable.
  value->SetName(name.GetTextEx());
  value->SetUserReference(key.GetTextEx());
  if (service->StoreVariable(request, name, key, value) != 0) return false;
  VariableStoreService::MakeReference(value, out);
  if (flags != nullptr && flags->renderAsText && VariableStoreService::IsReference(out)) {
    // RenderVariable reads the reference and writes its result to out, so the reference needs a
    // copy of its own.
    const ZoText reference(out);
    RenderVariable(request, it, reference, ZoText(), out, htmlContext);
  }
  return true;
}

// Chooses the builder by the name of the value tag. True means that the tag was one of these
// keywords and its builder ran, not that the assignment worked: the builders' own results are
// dropped here. False means nothing was done and the value is still to be assigned by the caller.
bool Tag::AssignByTag(Tag* tag, bool valuesOnly, ZoText& out, CTagIterator& valueTag,
                      const ZoText& name, const ZoText& scope,
                      variable::CookieVariableAttributes* attributes, Request* request) {
  const ZoText& tagName = valueTag.GetName();
  const char* text = tagName.GetTextEx();
  const size_t n = tagName.GetUsableDataSize();
  if (keywords::Is(text, n, keywords::kCreateObject)) {
    AssignCreatedObject(tag, valuesOnly, out, valueTag, request, name, scope, attributes);
    return true;
  } else if (keywords::Is(text, n, keywords::kObjectAt)) {
    AssignObjectAt(tag, valuesOnly, out, valueTag, request, name, scope, attributes);
    return true;
  } else if (keywords::Is(text, n, keywords::kCallMethod)) {
    CallMethod(tag, valuesOnly, out, valueTag, request, name, scope, true, attributes);
    return true;
  } else if (keywords::Is(text, n, keywords::kNullObject)) {
    AssignNullObject(tag, valuesOnly, out, valueTag, request, name, scope, attributes);
    return true;
  } else if (keywords::Is(text, n, keywords::kArray)) {
    BuildArray(tag, valuesOnly, out, valueTag, request, name, scope, attributes);
    return true;
  } else if (keywords::Is(text, n, keywords::kDom)) {
    AssignDocument(tag, valuesOnly, out, valueTag, request, name, scope, attributes);
    return true;
  }
  return false;
}

// Returns null for every scope but the cookie scope. Otherwise the caller receives a new object
// and owns it.
variable::CookieVariableAttributes* Tag::MakeCookieAttributes(Tag*, bool valuesOnly,
                                                              CTagIterator& it, int scopeId,
                                                              Request* request) {
  if (scopeId != SCOPE_COOKIE) return nullptr;
  auto attributes = std::make_unique<variable::CookieVariableAttributes>();
  ZoText expires, domain, secure, path;
  it.GetAttribute("EXPIRES", 0, expires, true);
  it.GetAttribute("DOMAIN", 0, domain, true);
  it.GetAttribute("SECURE", 0, secure, true);
  it.GetAttribute("PATH", 0, path, true);
  // Substitution comes before the values are stored and compared, so a tag inside SECURE can
  // produce the "true" tested below.
  Substitute(request, path, valuesOnly);
  Substitute(request, expires, valuesOnly);
  Substitute(request, secure, valuesOnly);
  Substitute(request, domain, valuesOnly);
  attributes->expires = expires;
  attributes->path = path;
  attributes->domain = domain;
  // The comparison is exact: "true" and "yes" set the flag, while "TRUE", "1" or an empty value
  // leave it off.
  const std::string flag(secure.GetTextEx(), secure.GetUsableDataSize());
  attributes->secure = flag == "true" || flag == "yes";
  return attributes.release();
}

bool Tag::BuildArray(Tag*, bool valuesOnly, ZoText& out, CTagIterator& it, Request* request,
                     const ZoText& name, const ZoText& scope,
                     variable::CookieVariableAttributes* attributes) {
  // A values-only pass leaves before out is cleared, so the caller's text survives. The
  // substitutions below can therefore pass false for that flag.
  if (valuesOnly) return false;
  out.Clear();
  if (request == nullptr || (IsEmpty(name) && IsEmpty(scope))) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText rows, columns, value, rdelim, cdelim;
  // ROWS and COLS can also be given by position, as the first and second attribute; the other
  // three have no position.
  it.GetAttribute("ROWS", 1, rows, true);
  it.GetAttribute("COLS", 2, columns, true);
  it.GetAttribute("VALUE", 0, value, true);
  it.GetAttribute("RDELIM", 0, rdelim, true);
  it.GetAttribute("CDELIM", 0, cdelim, true);
  Substitute(request, rows, false);
  Substitute(request, columns, false);
  Substitute(request, value, false);
  Substitute(request, rdelim, false);
  Substitute(request, cdelim, false);

  ZoText target(name);
  ZoText key(scope);
  // Without an explicit scope, the name itself may carry one, which is split off into key.
  if (IsEmpty(key)) SplitScopedName(key, target);
  unsigned scopeId = 0;
  variable::VariableStore* store = !IsEmpty(key) ? service->SelectStore(request, target, key, &scopeId)
                                                 : service->GetDefaultScopeStore(request, key, &scopeId);
  if (store == nullptr) {
    request->AddError(kErrInvalidVariableKey, (!IsEmpty(key) ? key : name).GetTextEx());
    return false;
  }
  // Tested after the split, because a name that consisted of a scope alone leaves no target.
  if (IsEmpty(target)) {
    request->AddError(kErrBadVariableName, name.GetTextEx());
    return false;
  }

  // A VALUE that refers to an existing variable assigns that variable; dimensions and delimiters
  // play no part in this case.
  if (VariableStoreService::IsReference(value)) {
    variable::Variable* source = service->ResolveReference(value, request);
    if (source == nullptr) return false;
    const int stored = service->StoreVariable(request, target, key, source);
    if (stored == 0) VariableStoreService::MakeReference(source, out);
    // The resolved variable is given back whether or not storing worked, and only after its
    // reference text has been made.
    ReleaseVariable(source);
    return stored == 0;
  }

  long rowCount = ReadLong(rows);
  long columnCount = ReadLong(columns);
  if (!IsEmpty(value)) {
    // A missing delimiter is taken from the variable of the same name, then from the built-in
    // default.
    if (IsEmpty(cdelim)) {
      service->GetVariableText(request, ZoText("cdelim"), ZoText(), cdelim);
      if (IsEmpty(cdelim)) cdelim = ",";
    }
    if (IsEmpty(rdelim)) {
      service->GetVariableText(request, ZoText("rdelim"), ZoText(), rdelim);
      if (IsEmpty(rdelim)) rdelim = ";";
    }
    // Delimiters are compared only when a dimension has to be counted. If one contained the other,
    // as ";;" contains ";", a row end would also count as a column end.
    if (rowCount == 0 || columnCount == 0) {
      if (rdelim.Pos(cdelim.GetTextEx(), 0, true) != ZoData::npos ||
          cdelim.Pos(rdelim.GetTextEx(), 0, true) != ZoData::npos) {
        ZoText detail("Row: ");
        detail += rdelim;
        detail += " Column: ";
        detail += cdelim;
        request->AddError(kErrArrayDelimiters, detail.GetTextEx());
        return false;
      }
      // "1,2;3,4;" has one row delimiter that is not at the end, so it gives 2 rows.
      if (rowCount == 0) rowCount = static_cast<long>(CountOccurrences(value, rdelim, false)) + 1;
      if (columnCount == 0) {
        // Columns are counted in the first row alone: "1,2" holds one delimiter and gives 2. Here
        // a delimiter at the end does count, since an empty last cell follows it. FillCells later
        // rejects rows of another width.
        const size_t firstRow = value.Pos(rdelim.GetTextEx(), 0, true);
        ZoText head(value);
        if (firstRow != ZoData::npos && firstRow > 0) head.Truncate(0, firstRow);
        columnCount = static_cast<long>(CountOccurrences(head, cdelim, true)) + 1;
      }
    }
  }
  // Catches negative dimensions, and a missing one when there is no VALUE to count it from. The
  // cell limit below relies on this test, since it divides by columnCount and casts both counts to
  // unsigned.
  if (rowCount <= 0 || columnCount <= 0) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "%li", rowCount <= 0 ? rowCount : columnCount);
    request->AddError(kErrArrayDimensions, detail);
    return false;
  }

  // Every cell is made at once: dimensions a page (or its arguments) can
  // make as large as it likes must not take the server's memory with them.
  if (static_cast<unsigned long>(rowCount) > kMostArrayCells / static_cast<unsigned long>(columnCount)) {
    // The test divides the limit instead of multiplying the counts, as the product could overflow.
    // With a limit of 100 and 30 columns, 100 / 30 is 3, so 3 rows pass and 4 do not.
    char detail[64];
    std::snprintf(detail, sizeof detail, "%li rows by %li columns", rowCount, columnCount);
    request->AddError(kErrOutOfMemory, detail);
    return false;
  }
  // The array is a local object that ends with this call, so its address must not be kept beyond
  // it.
  variable::Array array(target.GetTextEx(), key.GetTextEx(), store, static_cast<size_t>(rowCount),
                        static_cast<size_t>(columnCount));
  array.SetAttributes(attributes);  // a clone, when there are any
  if (!IsEmpty(value) &&
      !FillCells(array, value, cdelim, rdelim, static_cast<size_t>(rowCount),
                 static_cast<size_t>(columnCount))) {
    // Nothing has been stored yet, so a mismatch leaves an earlier variable of that name as it
    // was, and out stays empty.
    request->AddError(kErrArrayInitMismatch, value.GetTextEx());
    return false;
  }
  if (service->StoreVariable(request, target, key, &array) != 0) return false;
  VariableStoreService::MakeReference(&array, out);
  return true;
}

bool Tag::AssignNullObject(Tag*, bool, ZoText& out, CTagIterator&, Request* request,
                           const ZoText& name, const ZoText& scope,
                           variable::CookieVariableAttributes* attributes) {
  out.Clear();
  if (request == nullptr) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText target(name);
  ZoText where(scope);
  if (service->SetObjectVariable(request, target, where, nullptr, attributes, nullptr, 0) != 0)
    return false;
  // The key under which the store put it (a custom scope's own text).
  ZoText key;
  // The stored variable is looked up again to learn its key, which is copied before the variable
  // is given back.
  variable::Variable* stored = service->FindVariable(name, scope, request);
  if (stored != nullptr) {
    key = stored->UserReference();
    ReleaseVariable(stored);
  } else {
    // If the look-up finds nothing, the key is worked out from the scope: a custom scope's text is
    // the key itself, and other scopes ask the request for theirs.
    ZoText scopeName(scope);
    ZoText plain(name);
    if (IsEmpty(scopeName)) SplitScopedName(scopeName, plain);
    const int id = ScopeIdFromName(scopeName.GetTextEx(), plain.GetTextEx());
    if (id == SCOPE_CUSTOM)
      key = scope;
    else
      request->GetScopeKey(static_cast<unsigned>(id), key);
  }
  // The reference is put together by hand: for the name total and the key K, the reference tag's
  // name is followed by name=total userref=K, without quotes.
  out = "<";
  out += keywords::ReferenceTagName();
  out += " name=";
  out += name;
  out += " userref=";
  out += key;
  out += ">";
  return true;
}

// Parses VALUE into a document, or creates a new one when it is empty, and stores it under the
// name. Unlike the array builder it writes no reference: out is empty on success too.
bool Tag::AssignDocument(Tag*, bool valuesOnly, ZoText& out, CTagIterator& it, Request* request,
                         const ZoText& name, const ZoText& scope,
                         variable::CookieVariableAttributes* attributes) {
  out.Clear();
  if (request == nullptr || IsEmpty(name)) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText value;
  it.GetAttribute("VALUE", 1, value, true);
  Substitute(request, value, valuesOnly);
  int code = 0;
  std::string message;
  std::unique_ptr<xml::dom3::DOMDocument> document =
      IsEmpty(value) ? xml::dom3::DOMDocument::Create(code)
                     : xml::dom3::DOMDocument::Parse(value.GetTextEx(),
                                                     static_cast<int>(value.GetUsableDataSize()),
                                                     code, message);
  if (!document) {
    // A failure that reports no code of its own is given the general creation error.
    request->AddError(code != 0 ? code : xml::dom3::kDomCreateError,
                      message.empty() ? nullptr : message.c_str());
    return false;
  }
  ZoText target(name);
  ZoText where(scope);
  // The pointer is only lent here. If storing fails, the unique_ptr still holds the document and
  // deletes it on return.
  if (service->SetDocumentVariable(request, target, where, document.get(), nullptr, attributes, 0) != 0)
    return false;
  // The variable owns the document now.
  document.release();
  return true;
}

// Rows and columns count from 1; a 0 gives false without adding an error.
bool Tag::GetResultCell(Request* request, ZoText& out, size_t row, size_t column) {
  out.Clear();
  if (request == nullptr || row == 0 || column == 0) return false;
  const char* setName = request->Actions().GetResultSetName();
  ZoText key;
  request->GetScopeKey(SCOPE_REQUEST, key);
  // Read where the array is kept: a result set is not copied for one cell.
  variable::VariableStore* store = request->GetWorkerStore();
  const int status = store != nullptr
                         ? store->GetCellText(setName, key.GetTextEx(), row, column, out)
                         : variable::kStoreAbsent;
  // A subscript outside the result set counts as success and adds no error. Other statuses,
  // including the absent one used when the request has no worker store, report the result set's
  // name as invalid.
  if (status == variable::kStoreDone || status == variable::kStoreBadSubscript) return true;
  request->AddError(kErrInvalidArrayName, setName);
  return false;
}

}  // namespace quorvel::zml
