/*
 * Evaluates the array tags. The two row-editing tags never alter the stored array in place: they
 * find it, copy its rows into a new local array, let go of the held original and store the new one
 * through the variable service. Transposing and tokenizing build a nameless array in the same way
 * but return it as a temporary variable. The remaining tags hand all their arguments to shared
 * array operations. Data rows and columns count from 1, with row 0 and column 0 copied beside them
 * where an array keeps its shape.
 */
#include "zml/tags/array_tags.h"

#include <cerrno>
#include <cstdlib>
#include <list>

#include <unicode/unistr.h>

#include "codec/charset_kind.h"
#include "request/request.h"
#include "variable/array.h"
#include "variable/held_variable.h"
#include "variable/scalar.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

using variable::HeldVariable;

// A signed decimal number at the start of the text (blanks and a sign
// allowed before its digits); fallback when the text holds no digits there.
long ReadSignedOr(const ZoText& text, long fallback) {
  // The end pointer tells a missing number from a real zero: "12abc" gives 12, "0" gives 0, and
  // "abc" or an empty text gives the fallback. A number too large for long comes back as the
  // nearest limit of long, so callers have to bound the result themselves.
  const char* start = text.GetTextEx();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  return end == start ? fallback : value;
}

// Copies row from of source into row to of target, columns 0 to columns.
void CopyRow(const variable::Array& source, size_t from, variable::Array& target, size_t to,
             size_t columns) {
  // Starting at 0 and including columns itself takes column 0 along with the data cells, so a row
  // of 3 columns means 4 copies. Both arrays need at least that many columns.
  for (size_t c = 0; c <= columns; ++c) {
    target.SetCell(to, c, source.GetCellData(from, c), source.GetCellLength(from, c));
  }
}

// An empty text variable that is not read-only stands for no variable.
bool IsEmptyWritableText(const variable::Variable& found) {
  // The type has to be tested first, because the cast to Scalar below is valid only for a text
  // variable.
  if (found.GetType() != variable::kKindText) return false;
  if ((found.GetFlags() & variable::kFlagReadOnly) != 0) return false;
  ZoText value;
  static_cast<const variable::Scalar&>(found).GetValue(value);
  return IsEmpty(value);
}

}  // namespace

// ---- rows added and deleted ----------------------------------------------------------

QUORVEL_TAG_EVALUATE(AddRowsTag) {
  // In outline: read the attributes, find the target, work out what to add, build the joined
  // array, store it. Returning true after AddError ends the tag with the error recorded, while
  // false is kept for the cases where the tag could not be evaluated.
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, value, scope, position;
  ReadSubstituted(request, it, "ARRAY", 1, name);
  const bool hasValue = ReadAttribute(it, "VALUE", 2, value);
  if (hasValue) Substitute(request, value);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ReadSubstituted(request, it, "POSITION", 0, position);
  if (!hasValue) {
    request->AddError(kErrNoValueToAdd, "@ADDROWS");
    return true;
  }
  // A missing or unreadable POSITION becomes -1, which the clamp further down turns into
  // appending.
  long at = ReadSignedOr(position, -1);

  // The look-up works on bare and key, while name and scope keep the text read from the tag for
  // StoreVariable at the end.
  ZoText bare(name);
  ZoText key(scope);
  variable::Variable* found = nullptr;
  variable::VariableStore* store = nullptr;
  unsigned scopeId = 0;
  const int looked = service->LookupVariable(request, bare, key, &found, &store, &scopeId);
  // The holder takes the found variable before the status is tested, so the early returns below
  // need no release of their own.
  HeldVariable existing(found);
  // Found or not found goes on; a look-up that failed otherwise stops here.
  if (looked != 0 && looked != kErrNotFound) return false;
  // With no store from the look-up, the default one for the scope is used. The error names the
  // scope if one was given, otherwise the array's name.
  if (store == nullptr) {
    store = service->GetDefaultScopeStore(request, key, &scopeId);
    if (store == nullptr) {
      request->AddError(kErrInvalidVariableKey, (IsEmpty(scope) ? name : scope).GetTextEx());
      return false;
    }
  }
  if (existing && existing->GetType() != variable::kKindArray) {
    if (!IsEmptyWritableText(*existing.get())) {
      request->AddError(kErrArrayExpected, "@ADDROWS");
      return true;
    }
    // An empty text left by an earlier assignment gives way to the array.
    const ZoText storedName(existing->Name());
    // Name and key are taken before the reset, since the variable may not be used once it is let
    // go. After the removal existing is empty, so the code below goes on as for a new array.
    const ZoText storedKey(existing->UserReference());
    existing.reset();
    store->RemoveVariable(storedName.GetTextEx(), storedKey.GetTextEx());
  } else if (existing) {
    // The new array carries the key under which the old one is kept.
    key = existing->UserReference();
  }
  // Only borrowed from existing, so old is valid until the reset before the store. For a new array
  // it is null and both counts are 0.
  const variable::Array* old = existing.AsArray();
  const size_t oldRows = old != nullptr ? old->GetRows() : 0;
  const size_t oldColumns = old != nullptr ? old->GetColumns() : 0;

  HeldVariable added;
  const variable::Array* addedArray = nullptr;
  // A reference to an array adds all its rows. Any other value is one row of one cell, and so is a
  // reference that resolves to nothing, whose own text then becomes the cell.
  if (VariableStoreService::IsReference(value)) {
    added.reset(service->ResolveReference(value, request));
    if (added && added->GetType() != variable::kKindArray) {
      request->AddError(kErrArrayExpected, "@ADDROWS");
      return true;
    }
    addedArray = added.AsArray();
  }
  const size_t addedRows = addedArray != nullptr ? addedArray->GetRows() : 1;
  const size_t columns = addedArray != nullptr ? addedArray->GetColumns() : 1;
  // Widths are compared only with an existing array; a new one takes the width of what is added. A
  // plain value therefore fits only an array of one column.
  if (old != nullptr && oldColumns != columns) {
    request->AddError(kErrColumnCounts, "@ADDROWS");
    return true;
  }
  // split is the number of old rows that stay in front. With 3 old rows, POSITION 1 and 2 added
  // rows, row 1 stays, the added rows become 2 and 3, and old rows 2 and 3 move to 4 and 5.
  // POSITION 0 inserts before the first row; a negative one or one above 3 appends.
  if (at < 0 || static_cast<size_t>(at) > oldRows) at = static_cast<long>(oldRows);
  const size_t split = static_cast<size_t>(at);

  // Because the result is a separate array, the target and the added array may be the same
  // variable: both are only read while it is filled.
  variable::Array result(bare.GetTextEx(), key.GetTextEx(), nullptr, oldRows + addedRows, columns);
  if (old != nullptr) {
    result.SetAttributes(old->GetAttributes());
    // Row 0 comes from the old array, and only if that has rows; the added array's row 0 is not
    // taken over.
    if (oldRows > 0) CopyRow(*old, 0, result, 0, columns);
    for (size_t r = 1; r <= split; ++r) CopyRow(*old, r, result, r, columns);
    for (size_t r = split + 1; r <= oldRows; ++r) CopyRow(*old, r, result, r + addedRows, columns);
  }
  if (addedArray != nullptr) {
    for (size_t r = 1; r <= addedRows; ++r) CopyRow(*addedArray, r, result, split + r, columns);
  } else {
    result.SetCell(split + 1, 1, value.GetTextEx(), value.GetUsableDataSize());
  }
  // Both holds end before the store, so old and addedArray must not be used below this point.
  existing.reset();
  added.reset();
  // A result of 0 means stored; only then is the change noted. A refused store still returns true.
  if (service->StoreVariable(request, name, scope, &result) == 0) {
    request->NoteChangedVariable(key, bare, ZoText("[Array]"));
  }
  return true;
}

// Settles the range of rows to delete first, then copies the rows around it into a smaller array.
// Without POSITION and NUM it deletes the last row.
QUORVEL_TAG_EVALUATE(DelRowsTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope, position, count;
  ReadSubstituted(request, it, "ARRAY", 1, name);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ReadSubstituted(request, it, "POSITION", 0, position);
  ReadSubstituted(request, it, "NUM", 0, count);
  long at = ReadSignedOr(position, -1);
  long n = ReadSignedOr(count, 1);
  // A NUM of 0 or less deletes nothing and is not an error.
  if (n < 1) return true;

  HeldVariable found(service->FindVariable(name, scope, request));
  const variable::Array* array = found.AsArray();
  if (array == nullptr) {
    request->AddError(kErrArrayExpected, "@DELROWS");
    return true;
  }
  const long rows = static_cast<long>(array->GetRows());
  // A negative position counts the rows off the end: of 5 rows, NUM 2 gives a start of 4. A start
  // inside the array is kept and the count cut to fit: of 5 rows, POSITION 4 with NUM 3 deletes
  // only rows 4 and 5.
  if (at < 0) {
    if (n > rows) n = rows;
    at = rows - n + 1;
  } else if (at <= rows && rows < at + n - 1) {
    n = rows - at + 1;
  }
  // Position 0, a position past the end and an array without rows all end here, leaving the
  // variable as it was.
  if (at < 1 || at > rows) return true;

  // After the cuts above, n can equal rows only when at is 1. The variable is then purged instead
  // of being stored with no rows.
  if (n == rows) {
    found.reset();
    service->PurgeVariable(request, name, scope);
    if (request->GetDebugLevel() > 0) {
      request->WriteDebugLog(ZoText("[Warning] @DELROWS exhausted all rows in array."), 1, false);
    }
    return true;
  }
  const size_t columns = array->GetColumns();
  const size_t first = static_cast<size_t>(at);
  const size_t removed = static_cast<size_t>(n);
  // Taken while the array is still held, as both are needed after the reset below.
  const ZoText storedName(array->Name());
  const ZoText storedKey(array->UserReference());
  variable::Array result(storedName.GetTextEx(), storedKey.GetTextEx(), nullptr,
                         array->GetRows() - removed, columns);
  result.SetAttributes(array->GetAttributes());
  CopyRow(*array, 0, result, 0, columns);
  for (size_t r = 1; r < first; ++r) CopyRow(*array, r, result, r, columns);
  // The rows behind the gap move up by the number removed: with 5 rows, POSITION 2 and NUM 2, row
  // 1 stays and rows 4 and 5 become 2 and 3.
  for (size_t r = first + removed; r <= array->GetRows(); ++r) {
    CopyRow(*array, r, result, r - removed, columns);
  }
  found.reset();
  // Stored back under its own name and key, through the service's checks.
  if (service->StoreVariable(request, storedName, storedKey, &result) == 0) {
    request->NoteChangedVariable(storedKey, storedName, ZoText("[Array]"));
  }
  return true;
}

// ---- new arrays ----------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(TransposeTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope;
  ReadSubstituted(request, it, "ARRAY", 1, name);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  HeldVariable found(service->FindVariable(name, scope, request));
  const variable::Array* source = found.AsArray();
  if (source == nullptr) {
    request->AddError(kErrArrayExpected, "In @TRANSPOSE, ARRAY attribute.");
    return false;
  }
  const size_t rows = source->GetRows();
  const size_t columns = source->GetColumns();
  variable::Array result("", "", nullptr, columns, rows);
  // Both loops start at 0, so row 0 turns into column 0 and the other way round. A 2 by 3 array
  // becomes 3 by 2, and its cell (1, 3) lands at (3, 1).
  for (size_t r = 0; r <= rows; ++r) {
    for (size_t c = 0; c <= columns; ++c) {
      result.SetCell(c, r, source->GetCellData(r, c), source->GetCellLength(r, c));
    }
  }
  found.reset();
  return ReturnAsTempVariable(&result, *it, *out, htmlContext, flags, request);
}

// Splits a text in one of two ways: CHARS gives a single row of tokens, otherwise RDELIM makes the
// rows and CDELIM the cells in them. A missing or empty text returns true without setting a
// result.
QUORVEL_TAG_EVALUATE(TokenizeTag) {
  if (valuesOnly) return false;
  ZoText text;
  if (!ReadAttribute(it, "VALUE", 1, text) && !ReadAttribute(it, "STR", 1, text)) return true;
  SubstituteRendered(request, text);
  if (IsEmpty(text)) return true;
  ZoText nullTokens, chars, rowDelimiters, columnDelimiters, charset;
  ReadSubstituted(request, it, "NULLTOKENS", 0, nullTokens);
  const bool keepEmpty = nullTokens == "true";
  // The presence of CHARS decides the form, even if its text is empty; RDELIM and CDELIM then have
  // no effect.
  const bool oneRow = ReadAttribute(it, "CHARS", 2, chars);
  if (oneRow) Substitute(request, chars);
  ReadSubstituted(request, it, "RDELIM", 0, rowDelimiters);
  ReadSubstituted(request, it, "CDELIM", 0, columnDelimiters);
  if (ReadAttribute(it, "CHARSET", 0, charset)) SubstituteRendered(request, charset);

  // Starts at 1 by 1, so a text that yields no tokens still returns an array of one cell.
  variable::Array result("", "", nullptr, 1, 1);
  std::list<ZoText> tokens;
  if (oneRow) {
    text.Tokenizer(chars, keepEmpty, tokens, charset);
    if (!tokens.empty()) result.SetDimensions(1, tokens.size());
    size_t c = 0;
    for (const ZoText& token : tokens) result.SetCell(1, ++c, token);
  } else {
    // This split runs on the text as given, so the row delimiters and the charset are used
    // unchanged.
    text.Tokenizer(rowDelimiters, keepEmpty, tokens, charset);
    if (!tokens.empty()) result.SetDimensions(tokens.size(), 1);
    // The rows of a UTF-16 text come out big-endian, so their cells are
    // split with the column delimiters in that order.
    ZoText cellCharset(charset);
    ZoText kindName(charset);
    const int kind = GetCharsetKind(kindName);
    if (kind == kCharsetUtf16 || kind == kCharsetUtf16Be || kind == kCharsetUtf16Le) {
      icu::UnicodeString units;
      columnDelimiters.DecodeUtf16(units, kind);
      columnDelimiters.SetUtf16(units);
      cellCharset = "UTF-16BE";
    }
    size_t r = 0;
    std::list<ZoText> cells;
    for (const ZoText& row : tokens) {
      ++r;
      cells.clear();
      row.Tokenizer(columnDelimiters, keepEmpty, cells, cellCharset);
      // The array is as wide as its longest row.
      if (cells.size() > result.GetColumns()) {
        // The width only grows: rows of 2, 4 and 3 tokens take it from 1 to 2, then to 4, where it
        // stays. Cells past the end of a shorter row are not set.
        result.AddColumns(cells.size() - result.GetColumns());
      }
      size_t c = 0;
      for (const ZoText& cell : cells) result.SetCell(r, ++c, cell);
    }
  }
  return ReturnAsTempVariable(&result, *it, *out, htmlContext, flags, request);
}

// ---- the array operations' tags ----------------------------------------------------------

QUORVEL_TAG_EVALUATE(SortTag) {
  // Sorting and reducing to distinct rows share one operation; the tag object and the tag name
  // passed are all that differ between the two calls.
  return SortArray(this, "@SORT", valuesOnly, *out, *it, htmlContext, flags, sqlState, request);
}

QUORVEL_TAG_EVALUATE(DistinctTag) {
  return SortArray(this, "@DISTINCT", valuesOnly, *out, *it, htmlContext, flags, sqlState, request);
}

QUORVEL_TAG_EVALUATE(UnionTag) {
  return CombineArrays(this, "@UNION", valuesOnly, *out, *it, htmlContext, flags, sqlState,
                       request);
}

QUORVEL_TAG_EVALUATE(IntersectTag) {
  return CombineArrays(this, "@INTERSECT", valuesOnly, *out, *it, htmlContext, flags, sqlState,
                       request);
}

QUORVEL_TAG_EVALUATE(FilterTag) {
  return FilterArray(this, "@FILTER", valuesOnly, *out, *it, htmlContext, flags, sqlState, request);
}

QUORVEL_TAG_EVALUATE(MapTag) {
  return FilterArray(this, "@MAP", valuesOnly, *out, *it, htmlContext, flags, sqlState, request);
}

// Pairs the text of each class name with the function that makes its tag. A tag class added to
// this unit needs its own line here.
void RegisterArrayTags(TagRegistry& registry) {
  registry.RegisterClass("AddRowsTag", &MakeTag<AddRowsTag>);
  registry.RegisterClass("DelRowsTag", &MakeTag<DelRowsTag>);
  registry.RegisterClass("TransposeTag", &MakeTag<TransposeTag>);
  registry.RegisterClass("TokenizeTag", &MakeTag<TokenizeTag>);
  registry.RegisterClass("SortTag", &MakeTag<SortTag>);
  registry.RegisterClass("DistinctTag", &MakeTag<DistinctTag>);
  registry.RegisterClass("UnionTag", &MakeTag<UnionTag>);
  registry.RegisterClass("IntersectTag", &MakeTag<IntersectTag>);
  registry.RegisterClass("FilterTag", &MakeTag<FilterTag>);
  registry.RegisterClass("MapTag", &MakeTag<MapTag>);
}

}  // namespace quorvel::zml::tags
