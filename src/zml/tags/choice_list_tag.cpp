/*
 * Writes an HTML choice control, either a select list or a table of radio buttons, from an array
 * of labels. Values and selected entries may come from further arrays. The tag reads its
 * attributes, resolves the arrays, checks that their shapes agree and then builds the markup in a
 * local text that reaches the output only on success. Iterators over the label and value arrays
 * advance together, so equal shapes are what keeps each label with its value.
 */
#include "zml/tags/choice_list_tag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "request/request.h"
#include "variable/array.h"
#include "variable/held_variable.h"
#include "variable/variable_store_service.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

using variable::HeldVariable;

// The array that a reference text names; nothing for any other text.
void ResolveArray(Request* request, VariableStoreService& service, const ZoText& text,
                  HeldVariable& held) {
  // held is left empty if the reference resolves to nothing or to something other than an array,
  // so callers need only test for a null array.
  if (!VariableStoreService::IsReference(text)) return;
  held.reset(service.ResolveReference(text, request));
  if (held.AsArray() == nullptr) held.reset();
}

// Texts compared ignoring case.
bool SameText(const ZoText& a, const ZoText& b) { return a == b; }

// A layout number: decimal digits after blanks; 0 for anything else.
size_t ReadLayoutNumber(const ZoText& text) {
  const char* p = text.GetTextEx();
  while (*p == ' ' || *p == '\t') ++p;
  // Tested before strtoul, which would accept a sign and turn "-1" into a huge number. "3 px"
  // gives 3, while "-1" and "abc" give 0, which the callers report as invalid.
  if (*p < '0' || *p > '9') return 0;
  return static_cast<size_t>(std::strtoul(p, nullptr, 10));
}

// Supplies the space in front itself, so that callers can chain extras after any attribute; the
// text goes in exactly as given.
void AppendExtra(ZoText& out, const ZoText& extra) {
  if (IsEmpty(extra)) return;
  out += " ";
  out += extra;
}

// One place in the radio table. Places beyond the last option keep these defaults and are drawn as
// empty cells.
struct RadioCell {
  ZoText label;
  ZoText value;
  bool marked = false;
};

}  // namespace

// Walks an array it does not own, which must outlive it. A null array counts as 0 by 0, so callers
// need not test the pointer first.
ArrayIterator::ArrayIterator(const variable::Array* array)
    : array_(array),
      rows_(array != nullptr ? array->GetRows() : 0),
      columns_(array != nullptr ? array->GetColumns() : 0) {
  // An array without columns has no cells to walk.
  if (columns_ == 0) rows_ = 0;
}

// Clearing first means that a null or used-up array yields an empty text, not the one left from
// the cell before.
void ArrayIterator::Current(ZoText& out) const {
  out.Clear();
  if (array_ != nullptr && More()) array_->GetCellText(row_, column_, out);
}

// Goes along a row and then to the next, both counted from 1: with 2 columns, (1, 2) is followed
// by (2, 1).
void ArrayIterator::Advance() {
  if (++column_ > columns_) {
    column_ = 1;
    ++row_;
  }
}

QUORVEL_TAG_EVALUATE(ChoiceListTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, type, onBlur, onChange, onFocus, onClick, options, values, selected, encoding,
      optionExtras;
  ReadSubstituted(request, it, "NAME", 1, name);
  ReadSubstituted(request, it, "TYPE", 0, type);
  ReadSubstituted(request, it, "ONBLUR", 0, onBlur);
  ReadSubstituted(request, it, "ONCHANGE", 0, onChange);
  ReadSubstituted(request, it, "ONFOCUS", 0, onFocus);
  ReadSubstituted(request, it, "ONCLICK", 0, onClick);
  ReadSubstituted(request, it, "OPTIONS", 0, options);
  ReadSubstituted(request, it, "VALUES", 0, values);
  ReadSubstituted(request, it, "SELECTED", 0, selected);
  ReadSubstituted(request, it, "ENCODING", 0, encoding);
  ReadSubstituted(request, it, "OPTIONEXTRAS", 0, optionExtras);
  if (IsEmpty(options)) {
    request->AddError(kErrTagArguments, "Option values are not defined");
    return false;
  }
  if (IsEmpty(name)) name = "ChoiceList";

  // The holders have to live until the markup is finished, since the array pointers below are only
  // borrowed from them.
  HeldVariable heldOptions, heldValues, heldSelected;
  ResolveArray(request, *service, options, heldOptions);
  ResolveArray(request, *service, values, heldValues);
  ResolveArray(request, *service, selected, heldSelected);
  const variable::Array* optionArray = heldOptions.AsArray();
  const variable::Array* valueArray = heldValues.AsArray();
  const variable::Array* selectedArray = heldSelected.AsArray();
  // OPTIONS that is not a reference to an array gives 0 by 0, and so a control without options.
  const size_t rows = optionArray != nullptr ? optionArray->GetRows() : 0;
  const size_t columns = optionArray != nullptr ? optionArray->GetColumns() : 0;

  // A missing TYPE means a select list. A type that is neither list nor radio is reported in the
  // last branch.
  const bool select = IsEmpty(type) || type == "select" || type == "s";
  const bool radio = type == "radio" || type == "r";
  if (radio && selectedArray != nullptr &&
      (selectedArray->GetRows() > 1 || selectedArray->GetColumns() > 1)) {
    request->AddError(kErrArrayDimensions, "Radio buttons can only support a single selected value ");
    return false;
  }
  // The whole shape must match, not just the number of cells: 2 by 3 against 3 by 2 is refused.
  if (valueArray != nullptr &&
      (valueArray->GetRows() != rows || valueArray->GetColumns() != columns)) {
    request->AddError(kErrArrayDimensions, "Option and Value Arrays do not have equal size ");
    return false;
  }

  ZoText events;
  const struct {
    const ZoText* script;
    const char* format;
  } kEvents[] = {{&onBlur, " onblur=\"%s; return true;\""},
                 {&onChange, " onchange=\"%s; return true;\""},
                 {&onFocus, " onfocus=\"%s; return true;\""},
                 {&onClick, " onclick=\"%s; return true;\""}};
  // The script is put between the two halves of the format by appending, not by a printf call, so
  // percent signs inside it stay as they are. An ONBLUR of check() becomes check(); return true;
  // in the onblur attribute. Each format must contain %s, as the search result is used untested.
  for (const auto& event : kEvents) {
    if (IsEmpty(*event.script)) continue;
    const char* hole = std::strstr(event.format, "%s");
    events.Append(event.format, static_cast<size_t>(hole - event.format));
    events += *event.script;
    events += hole + 2;
  }

  // Built apart from out, so the error returns below leave the caller's output alone.
  ZoText control;
  if (select) {
    ZoText multiple, styleClass, style, size, selectExtras;
    ReadSubstituted(request, it, "MULTIPLE", 0, multiple);
    ReadSubstituted(request, it, "CLASS", 0, styleClass);
    ReadSubstituted(request, it, "STYLE", 0, style);
    ReadSubstituted(request, it, "SIZE", 0, size);
    ReadSubstituted(request, it, "SELECTEXTRAS", 0, selectExtras);
    const bool isMultiple = multiple == "yes";
    control = "<select name=\"";
    control += name;
    control += "\"";
    control += events;
    if (!IsEmpty(size)) {
      control += " size=\"";
      control += size;
      control += "\"";
    }
    if (!IsEmpty(styleClass)) {
      control += " class=\"";
      control += styleClass;
      control += "\"";
    }
    if (!IsEmpty(style)) {
      control += " style=\"";
      control += style;
      control += "\"";
    }
    if (isMultiple) control += " multiple=\"multiple\"";
    // Leaves out extras that are exactly MULTIPLE in capitals when the attribute has just been
    // written, which would otherwise appear twice.
    if (!(isMultiple && std::strcmp(selectExtras.GetTextEx(), "MULTIPLE") == 0)) {
      AppendExtra(control, selectExtras);
    }
    control += ">\r\n";
    ZoText label, value, mark;
    ArrayIterator labels(optionArray);
    ArrayIterator valueCells(valueArray);
    // The labels decide when the loop ends. The value iterator has the same shape or no cells at
    // all, in which case value stays empty.
    for (; labels.More(); labels.Advance(), valueCells.Advance()) {
      labels.Current(label);
      valueCells.Current(value);
      control += "<option";
      // Without a value array the attribute is left out, and a browser then submits the option's
      // label.
      if (valueArray != nullptr) {
        control += " value=\"";
        control += value;
        control += "\"";
      }
      if (selectedArray != nullptr) {
        for (size_t r = 1; r <= selectedArray->GetRows(); ++r) {
          for (size_t c = 1; c <= selectedArray->GetColumns(); ++c) {
            selectedArray->GetCellText(r, c, mark);
            if (SameText(mark, value) || SameText(mark, label)) {
              control += " selected=\"selected\"";
              break;
            }
          }
        }
      } else if (!IsEmpty(selected) && (SameText(selected, value) || SameText(selected, label))) {
        // The test for an empty SELECTED matters here: without a value array value is empty too,
        // and every option would match.
        control += " selected=\"selected\"";
      }
      AppendExtra(control, optionExtras);
      control += ">";
      control += label;
      control += "</option>\r\n";
    }
    control += "</select>";
  } else if (radio) {
    ZoText tableExtras, rowExtras, cellExtras, labelPrefix, labelSuffix, columnText, rowText, order;
    ReadSubstituted(request, it, "TABLEEXTRAS", 0, tableExtras);
    ReadSubstituted(request, it, "TREXTRAS", 0, rowExtras);
    ReadSubstituted(request, it, "TDEXTRAS", 0, cellExtras);
    ReadSubstituted(request, it, "LABELPREFIX", 0, labelPrefix);
    ReadSubstituted(request, it, "LABELSUFFIX", 0, labelSuffix);
    ReadSubstituted(request, it, "COLUMNS", 0, columnText);
    ReadSubstituted(request, it, "ROWS", 0, rowText);
    ReadSubstituted(request, it, "ORDER", 0, order);
    const size_t n = rows * columns;
    // A table wider or longer than the options adds only empty cells; it
    // is kept to the options so that a huge number cannot exhaust memory.
    const size_t most = std::max<size_t>(n, 1);
    size_t tableRows = n;
    size_t tableColumns = 1;
    if (!IsEmpty(columnText)) {
      // COLUMNS wins over ROWS if both are given, and with neither the table is one column long.
      // The other side is rounded up: 7 options in 3 columns need (7 + 2) / 3 = 3 rows, and 7
      // options in 2 rows need 4 columns.
      tableColumns = ReadLayoutNumber(columnText);
      if (tableColumns == 0) {
        request->AddError(kErrTagArguments, "Invalid Columns Attribute.");
        return false;
      }
      // Capped before the division, which also keeps the sum in it small. The cap is at least 1,
      // so the divisor is never 0.
      tableColumns = std::min(tableColumns, most);
      tableRows = (n + tableColumns - 1) / tableColumns;
    } else if (!IsEmpty(rowText)) {
      tableRows = ReadLayoutNumber(rowText);
      if (tableRows == 0) {
        request->AddError(kErrTagArguments, "Invalid Rows Attribute.");
        return false;
      }
      tableRows = std::min(tableRows, most);
      tableColumns = (n + tableRows - 1) / tableRows;
    }
    // Stored row by row, so the cell at row r and column c is r * tableColumns + c, counted from
    // 0.
    std::vector<RadioCell> cells(tableRows * tableColumns);
    const bool byRows = order == "ROWS";
    ArrayIterator labels(optionArray);
    // Unlike the select list, radio buttons always write a value, so the labels stand in when
    // there is no value array.
    ArrayIterator valueCells(valueArray != nullptr ? valueArray : optionArray);
    for (size_t k = 0; labels.More(); ++k, labels.Advance(), valueCells.Advance()) {
      // Unless ORDER is ROWS, options run down the columns. In a 3 by 3 table option 5, counted
      // from 0, goes to (5 % 3) * 3 + 5 / 3 = 7, which is row 2, column 1.
      const size_t at = byRows ? k : (k % tableRows) * tableColumns + k / tableRows;
      labels.Current(cells[at].label);
      valueCells.Current(cells[at].value);
    }
    // Stops at the first match in table order, so duplicate labels or values do not check several
    // buttons. An empty text can mark an unused cell, which has no effect because cells without a
    // label draw no button.
    const auto markFirst = [&cells](const ZoText& wanted) {
      for (RadioCell& cell : cells) {
        if (SameText(cell.value, wanted) || SameText(cell.label, wanted)) {
          cell.marked = true;
          return;
        }
      }
    };
    if (selectedArray != nullptr) {
      ZoText wanted;
      // The size check above leaves at most one cell to walk here.
      for (ArrayIterator marks(selectedArray); marks.More(); marks.Advance()) {
        marks.Current(wanted);
        markFirst(wanted);
      }
    } else {
      markFirst(selected);
    }
    control = "<table";
    AppendExtra(control, tableExtras);
    control += ">\r\n";
    for (size_t r = 0; r < tableRows; ++r) {
      control += "<tr";
      AppendExtra(control, rowExtras);
      control += ">\r\n";
      for (size_t c = 0; c < tableColumns; ++c) {
        const RadioCell& cell = cells[r * tableColumns + c];
        control += "<td";
        AppendExtra(control, cellExtras);
        control += ">\r\n";
        // An option whose own label is empty is treated like an unused place and gets no button.
        if (!IsEmpty(cell.label)) {
          control += "<input type=\"radio\" name=\"";
          control += name;
          control += "\"";
          control += events;
          AppendExtra(control, optionExtras);
          control += " value=\"";
          control += cell.value;
          control += "\"";
          if (cell.marked) control += " checked=\"checked\"";
          control += " />";
          control += labelPrefix;
          control += cell.label;
          control += labelSuffix;
          control += "\r\n";
        }
        control += "</td>\r\n";
      }
      control += "</tr>\r\n";
    }
    control += "</table>";
  } else {
    request->AddError(kErrTagArguments, "Invalid Type Attribute.");
    return false;
  }
  *out = control;
  // Without ENCODING the markup is returned with htmlContext switched off; any text in ENCODING
  // leaves the caller's setting as it was.
  if (IsEmpty(encoding)) *htmlContext = false;
  return true;
}

void RegisterChoiceListTag(TagRegistry& registry) { registry.RegisterClass("ChoiceListTag", &MakeTag<ChoiceListTag>); }

}  // namespace quorvel::zml::tags
