// The statement builder that the select, delete, insert and update
// generators share: the FROM list with its table aliases, names made safe,
// criteria turned into conditions with their values bound, and the row
// window.
#include <cctype>
#include <cstring>

#include "data_source/data_source.h"
#include "request/request.h"
#include "variable/array.h"
#include "variable/held_variable.h"
#include "variable/variable_store_service.h"
#include "zaf/actions/database/database_errors.h"
#include "zaf/actions/database/row_window.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/column_expression.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using data_source::DataSource;

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || ZoText(a.c_str()) == b.c_str());
}

// Works on a copy because the specification keeps its tags: they may give another value for the
// next request.
std::string Substituted(Request* request, const ZoText& text) {
  ZoText copy(text);
  SubstituteMetaTags(request, copy);
  return std::string(copy.GetTextEx(), copy.GetUsableDataSize());
}

std::string Plain(const ZoText& text) { return std::string(text.GetTextEx(), text.GetUsableDataSize()); }

// Any substituted text other than "true" counts as false, including "1" and an empty text.
bool IsTrue(Request* request, const ZoText& text) { return ZoText(Substituted(request, text).c_str()) == "true"; }

bool IsTextType(int32_t type) {
  return type == static_cast<int32_t>(data_source::kColumnText) ||
         type == static_cast<int32_t>(data_source::kColumnLongChar) ||
         type == static_cast<int32_t>(data_source::kColumnVarChar);
}

// Values of these types get their decimal character converted in ProcessValue; whole-number types
// are left alone.
bool IsDecimalType(int32_t type) {
  return type == static_cast<int32_t>(MakeTypeCode("deci")) || type == static_cast<int32_t>(MakeTypeCode("dobl")) ||
         type == static_cast<int32_t>(MakeTypeCode("floa")) || type == static_cast<int32_t>(MakeTypeCode("mone"));
}

bool IsLikeOperator(TypeCode op) {
  return op == kOperatorContains || op == kOperatorStartsWith || op == kOperatorEndsWith;
}

bool IsNullOperator(TypeCode op) { return op == kOperatorIsNull || op == kOperatorNotNull; }

// The first ASCII letter of a name ("A" when there is none).
char AliasLetter(const std::string& name) {
  // Skips digits, delimiters and other characters because the alias stands in the SQL without
  // delimiters: 2024_sales gives an alias that starts with s.
  for (const char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
  }
  return 'A';
}

std::string LastPart(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

SearchAction::Generator::Generator(Request* request, const Specification* specification, DataSource* connection)
    : DataSourceAction::Generator(request, specification, connection), fSearch(specification) {}

int SearchAction::Generator::Execute() {
  // The refusal's error is already recorded, so the code is returned before the connection's row
  // range is touched.
  if (fRefusal != 0) return fRefusal;
  ZoText maxRows;
  fSearch->GetMaxRows(maxRows);
  // The window has to be on the connection before the base class runs the statement. fMaxRows
  // receives the maximum as it was finally resolved.
  ApplyRowWindow(fRequest, fConnection, fSearch->GetStartRow(), maxRows, fMaxRows);
  return DataSourceAction::Generator::Execute();
}

void SearchAction::Generator::Refuse(int code, const std::string& detail) {
  // The first refusal wins: later ones neither replace its code nor record a second error. The
  // statement is cleared every time, so text written after the first refusal does not survive the
  // next one.
  if (fRefusal == 0) {
    fRefusal = code;
    RecordError(fRequest, code, detail.c_str());
  }
  fStatement.Clear();
}

// Gives -1 when the data dictionary has no entry for the column. BuildCriteria and WriteValue
// treat -1 as an unknown type with rules of its own for empty values.
int32_t SearchAction::Generator::ColumnType(const std::string& table, const std::string& column) const {
  ColumnInfo info;
  return fSearch->FindColumnInfo(table.c_str(), column.c_str(), info) ? info.dataType : -1;
}

// ---- names ----

std::string SearchAction::Generator::ResolveName(const ZoText& raw, bool table) const {
  const std::string written = Plain(raw);
  if (!sql::HoldsMetaTag(written)) return written;  // the file's own text
  const std::string name = Substituted(fRequest, raw);
  // An empty name stays empty instead of becoming a pair of delimiters around nothing;
  // BuildFromList and BuildCriteria skip it.
  if (name.empty()) return name;
  // A file entry that itself holds a metatag cannot vouch for a name, because its text is not
  // fixed by the file. Only entries written out in full count.
  auto known = [&](const ZoText& candidate) {
    const std::string text = Plain(candidate);
    return !text.empty() && !sql::HoldsMetaTag(text) && SameIgnoringCase(text, name);
  };
  // Accepts a qualified name when the file lists its two parts separately: table Orders with
  // column id matches "orders.ID". The name is then returned in the spelling that the request
  // gave.
  auto knownPair = [&](const ZoText& qualifier, const ZoText& column) {
    const std::string q = Plain(qualifier), c = Plain(column);
    return !q.empty() && !c.empty() && !sql::HoldsMetaTag(q) && !sql::HoldsMetaTag(c) &&
           SameIgnoringCase(q + "." + c, name);
  };
  if (table) {
    for (const ZoText& file : fSearch->Tables()) {
      if (known(file)) return name;
    }
    for (const ColumnInfo& info : fSearch->ColumnInfos()) {
      if (known(info.table)) return name;
    }
  } else {
    for (const ColumnInfo& info : fSearch->ColumnInfos()) {
      if (known(info.column) || knownPair(info.table, info.column)) return name;
    }
    for (const SearchColumn& column : fSearch->SearchColumns()) {
      if (known(column.column) || knownPair(column.table, column.column)) return name;
    }
  }
  // A name the file does not know is taken as one identifier, never as SQL.
  return sql::DelimitedIdentifier(fConnection, name);
}

// With an owner in front, table gets only the last part of the qualifier while qualifier keeps
// both: app.orders.id gives column id, table orders and qualifier app.orders. An unqualified name
// leaves table and qualifier empty.
void SearchAction::Generator::SplitColumn(const std::string& expression, std::string& column, std::string& table,
                                          std::string& qualifier) const {
  column = expression;
  table.clear();
  qualifier.clear();
  if (expression.empty()) return;
  const char first = expression[0];
  // A delimited identifier made for an unknown name stays whole.
  if (first == '"' || first == '`' || first == '[') return;
  ZoText q, c;
  SplitQualifiedName(ZoText(expression.c_str()), q, c);
  column = Plain(c);
  qualifier = Plain(q);
  if (qualifier.empty()) return;
  table = qualifier;
  ZoText owner, last;
  SplitQualifiedName(q, owner, last);
  if (owner.GetUsableDataSize() != 0 && last.GetUsableDataSize() != 0) table = Plain(last);
}

void SearchAction::Generator::RegisterTable(bool aliases, const std::string& name, const std::string& qualified) {
  for (const Alias& alias : fAliases) {
    if (SameIgnoringCase(alias.table, qualified) || SameIgnoringCase(alias.qualified, qualified)) return;
  }
  std::string aliasText;
  if (aliases) {
    // The counter is shared with BuildFromList and keeps aliases apart when names start with the
    // same letter: orders and offers become o1 and o2.
    aliasText = std::string(1, AliasLetter(name)) + std::to_string(++fAliasCount);
    fAliases.push_back({name, aliasText, qualified});
  }
  if (!fFromList.empty()) fFromList += ",";
  fFromList += qualified;
  if (aliases) fFromList += " " + aliasText;
}

// A table that was not registered adds nothing, so the column stands unqualified. That is also the
// result when the list was built without aliases, since fAliases is then empty.
void SearchAction::Generator::AppendTableQualifier(std::string& out, const std::string& table) const {
  if (table.empty()) return;
  for (const Alias& alias : fAliases) {
    if (SameIgnoringCase(alias.table, table) || SameIgnoringCase(alias.qualified, table)) {
      out += alias.alias + ".";
      return;
    }
  }
}

// The aliases entered here are the ones that AppendTableQualifier looks up, so this has to run
// before any text that needs them. A filled list also keeps BuildCriteria from registering tables
// of its own.
void SearchAction::Generator::BuildFromList(bool aliases) {
  for (const ZoText& written : fSearch->Tables()) {
    std::string name;
    std::string last;
    if (sql::HoldsMetaTag(Plain(written))) {
      name = ResolveName(written, true);
      // A table whose tags give nothing is left out; an empty entry would leave a stray comma in
      // the list.
      if (name.empty()) continue;
      // In a delimited name a dot belongs to the identifier, so the name is not cut there.
      last = name[0] == '"' || name[0] == '`' || name[0] == '[' ? name : LastPart(name);
    } else {
      name = Plain(written);
      last = LastPart(name);
      if (DataSource::NeedsQuoting(last.c_str())) {
        // A name that starts with a digit or holds a blank is an identifier
        // in the DBMS's own delimiters.
        const std::string delimited = sql::DelimitedIdentifier(fConnection, last);
        // Searches from the end because the owner may hold the same text: in 2024.2024 only the
        // second part gets delimiters. The owner stays as written.
        const size_t at = name.rfind(last);
        if (at != std::string::npos) name.replace(at, last.size(), delimited);
        last = delimited;
      }
    }
    bool recorded = false;
    for (const Alias& alias : fAliases) {
      // Comparing with both stored forms means that, with aliases on, orders listed after
      // app.orders adds no second entry.
      if (SameIgnoringCase(alias.table, name) || SameIgnoringCase(alias.qualified, name)) recorded = true;
    }
    if (recorded) continue;
    std::string aliasText;
    if (aliases) {
      aliasText = std::string(1, AliasLetter(last)) + std::to_string(++fAliasCount);
      fAliases.push_back({last, aliasText, name});
    }
    if (!fFromList.empty()) fFromList += ",";
    fFromList += name;
    if (aliases) fFromList += " " + aliasText;
  }
}

// Equality and any code without a case of its own become "=". BuildCriteria handles the list,
// pattern and null operators before it calls this.
void SearchAction::Generator::AppendOperator(std::string& out, TypeCode code) const {
  switch (code) {
    case kJoinLeftOuter: out += " *= "; break;
    case kJoinRightOuter: out += " =* "; break;
    case kOperatorGreaterOrEqual: out += ">="; break;
    case kOperatorGreater: out += ">"; break;
    case kOperatorNotEqual: out += "<>"; break;
    case kOperatorLessOrEqual: out += "<="; break;
    case kOperatorLess: out += "<"; break;
    default: out += "="; break;
  }
}

// ---- values ----

void SearchAction::Generator::ConvertDecimal(std::string& value) const { sql::ConvertDecimal(fRequest, value); }

void SearchAction::Generator::ProcessValue(const ZoText& raw, int32_t dataType, std::string& value, bool& quoted,
                                           bool& constant) const {
  // Quotes count only where the file wrote them, around the value or around
  // the tags that give it; a value from the request is taken as it is.
  value = Plain(raw);
  // Must be read before the substitution below, which replaces the tags that it looks for.
  constant = !sql::HoldsMetaTag(value);
  quoted = sql::Unquote(value);
  if (!constant) value = Substituted(fRequest, ZoText(value.c_str(), value.size()));
  if (IsDecimalType(dataType)) ConvertDecimal(value);
}

// For text built here, such as LIKE patterns, which is bound as quoted whatever the column's own
// type. The marker is appended only after the connection has taken the value, so a refusal leaves
// out unchanged.
bool SearchAction::Generator::BindParameter(std::string& out, const std::string& value, TypeCode type,
                                            const ZoText& table, const ZoText& column) {
  if (fConnection == nullptr) {
    Refuse(kErrGeneral, "no connection to bind a value on");
    return false;
  }
  std::string marker;
  if (!sql::BindRequestValue(fConnection, fRequest, value, static_cast<int32_t>(type), true, true, table, column,
                             marker)) {
    Refuse(kErrInvalidCriteriaValue, "a value could not be bound as a parameter");
    return false;
  }
  out += marker;
  return true;
}

// An empty value is written as '' for text columns, quoted values and unknown types, and as NULL
// otherwise: an unquoted empty value for an integer column gives NULL. This needs no connection,
// so it is settled before the connection is tested.
bool SearchAction::Generator::WriteValue(std::string& out, const std::string& value, int32_t dataType,
                                         bool quoted, const ZoText& table, const ZoText& column) {
  if (value.empty()) {
    // An empty value binds nothing; the empty literal is fixed text.
    out += IsTextType(dataType) || quoted || dataType == -1 ? "''" : "NULL";
    return true;
  }
  if (fConnection == nullptr) {
    Refuse(kErrGeneral, "no connection to bind a value on");
    return false;
  }
  std::string marker;
  if (!sql::BindRequestValue(fConnection, fRequest, value, dataType, quoted, true, table, column, marker)) {
    Refuse(kErrInvalidCriteriaValue, "a value could not be bound as a parameter");
    return false;
  }
  out += marker;
  return true;
}

// ---- criteria ----

bool SearchAction::Generator::BuildCriteria(const CCriteriaArray& criteria, bool aliases, std::string& out) {
  // Conditions collect in group until a record with neither column nor table closes it; that
  // record's conjunction then joins the next group. The records a=1, AND b=2, a separator with OR,
  // and c=3 give ((a=1 AND b=2) OR (c=3)).
  std::string groups;
  std::string group;
  std::string pending;  // the conjunction that joins the next group
  auto conjunctionText = [&](const ZoText& raw) -> std::string {
    const TypeCode code = ParseConjunction(Substituted(fRequest, raw).c_str());
    if (code == kConjunctionAnd) return " AND ";
    if (code == kConjunctionOr) return " OR ";
    return "";
  };
  for (const Criterion& record : criteria) {
    if (record.column.GetUsableDataSize() == 0 && record.table.GetUsableDataSize() == 0) {
      if (!group.empty()) {
        if (!groups.empty()) groups += pending;
        groups += "(" + group + ")";
        group.clear();
      }
      // Replaces the earlier conjunction even when no condition came between, so a group whose
      // criteria were all skipped leaves no conjunction dangling.
      pending = conjunctionText(record.conjunction);
      continue;
    }
    const std::string expression = ResolveName(record.column, false);
    std::string column, table, qualifier;
    SplitColumn(expression, column, table, qualifier);
    // A table given in its own field wins over one written in front of the column.
    if (record.table.GetUsableDataSize() != 0) {
      table = ResolveName(record.table, true);
    } else if (fFromList.empty() && !qualifier.empty()) {
      // When no table is listed yet, the first qualified column supplies the FROM list; after that
      // the list is filled and later criteria add nothing. This comes before the test for an empty
      // value, so a criterion that is then skipped still registers its table.
      RegisterTable(aliases, table, qualifier);
    }
    // Reached with an empty column when the record has only a table, or when the column's tags
    // give nothing.
    if (column.empty()) continue;

    const int32_t dataType = ColumnType(table, column);
    const bool namesColumn = sql::NamesColumn(expression);
    const TypeCode op = ParseCriteriaOperator(Substituted(fRequest, record.op).c_str());
    const bool quoteFlag = IsTrue(fRequest, record.quoteValue);
    const ZoText tableText(table.c_str()), columnText(column.c_str());

    // The value's SQL text, and whether it is empty.
    std::string valueSql;
    bool empty = false;
    std::string value;
    bool quoted = false, constant = false;
    if (op == kOperatorIn || op == kOperatorNotIn) {
      const std::string listed = Substituted(fRequest, record.value);
      std::vector<std::string> items;
      bool fromArray = false;
      VariableStoreService* service = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
      // The substituted text may be a reference to a variable instead of a list. If it resolves to
      // an array, each cell becomes one item, row by row, so a separator inside a cell does not
      // split it. Any other result falls back to splitting the text.
      if (service != nullptr && listed.size() > 7 && listed.compare(1, 6, "@__REF") == 0) {
        variable::HeldVariable found(service->ResolveReference(ZoText(listed.c_str()), fRequest));
        if (const auto* array = dynamic_cast<const variable::Array*>(found.get())) {
          fromArray = true;
          for (size_t row = 1; row <= array->GetRows(); ++row) {
            for (size_t col = 1; col <= array->GetColumns(); ++col) {
              ZoText cell;
              array->GetCellText(row, col, cell);
              items.push_back(Plain(cell));
            }
          }
        }
      }
      // Array cells are never taken as the file's own SQL, however the value was written.
      constant = !fromArray && !sql::HoldsMetaTag(Plain(record.value));
      if (!fromArray) items = sql::SplitList(listed);
      empty = items.empty();
      if (constant) {
        valueSql = listed;  // the file's own list
      } else {
        for (size_t i = 0; i < items.size(); ++i) {
          if (i > 0) valueSql += ", ";
          std::string item = items[i];
          const bool itemQuoted = sql::Unquote(item);
          if (sql::ComparesAsNumber(fConnection, fRequest, namesColumn, dataType, item)) {
            // The value is written to a string of its own so that NumericMarker gets just this
            // item's marker, not the list before it.
            std::string marker;
            if (!WriteValue(marker, item, dataType, false, tableText, columnText)) return false;
            valueSql += sql::NumericMarker(marker);
          } else if (!WriteValue(valueSql, item, dataType, itemQuoted || quoteFlag, tableText, columnText)) {
            return false;
          }
        }
      }
    } else {
      ProcessValue(record.value, dataType, value, quoted, constant);
      empty = value.empty();
    }

    // A criterion with an empty value drops out, so a form field left blank does not narrow the
    // search. includeIfEmpty or a null operator keeps it; nullValue alone does not. A criterion
    // skipped here has bound nothing.
    if (!(IsTrue(fRequest, record.includeIfEmpty) || !empty || IsNullOperator(op))) continue;

    // The first condition that is kept in a group loses its conjunction. If a=1 is skipped, AND
    // b=2 becomes just b=2.
    std::string criterion = group.empty() ? "" : conjunctionText(record.conjunction);
    // Only a bare column gets the alias: id of table orders becomes o1.id, while an expression
    // with its own qualifier is left as it is.
    if (aliases && SameIgnoringCase(expression, column)) AppendTableQualifier(criterion, table);
    criterion += expression;

    const bool notForm = op == kOperatorNotEqual || op == kOperatorNotNull;
    bool isNull;
    if (IsTrue(fRequest, record.nullValue) || IsNullOperator(op)) {
      isNull = true;
    } else if (empty) {
      // An empty value that includeIfEmpty kept is compared with '' only when the column is known
      // to be text; an unknown or non-text type is tested for null. So an empty value with "iseq"
      // on an integer column gives IS NULL, and with "isnt" IS NOT NULL.
      isNull = dataType == -1 || (fConnection != nullptr && fConnection->IsButlerSQL()) || !IsTextType(dataType);
    } else {
      isNull = false;
    }
    if (isNull) {
      criterion += notForm ? " IS NOT NULL" : " IS NULL";
    } else if (op == kOperatorIn || op == kOperatorNotIn) {
      criterion += op == kOperatorIn ? " IN (" : " NOT IN (";
      // An empty list still needs one element, because IN () is not valid in standard SQL.
      criterion += empty ? "''" : valueSql;
      criterion += ")";
    } else if (IsLikeOperator(op)) {
      const bool fileMaker = fConnection != nullptr && fConnection->IsFileMakerPro();
      std::string pattern;
      if (fileMaker) {
        // Here the open end is marked with * and compared by "=": for ab, starts-with gives ab*
        // and ends-with gives *ab.
        pattern = op == kOperatorStartsWith ? value + "*" : op == kOperatorEndsWith ? "*" + value : value;
        criterion += op == kOperatorContains ? " LIKE " : "=";
      } else {
        // The value is escaped before the wildcards are added, otherwise the pattern's own % signs
        // would be escaped too. With E as the escape character, a contains search for 50% binds
        // %50E%%.
        const std::string escaped = sql::EscapeLikePattern(value);
        pattern = op == kOperatorContains ? "%" + escaped + "%"
                  : op == kOperatorStartsWith ? escaped + "%"
                                              : "%" + escaped;
        criterion += " LIKE ";
      }
      // Bound as text even for a numeric column, since a pattern with wildcards is no number.
      if (!BindParameter(criterion, pattern, data_source::kColumnVarChar, tableText, columnText)) return false;
      if (!fileMaker) criterion += std::string(" ESCAPE '") + sql::kLikeEscape + "'";
    } else {
      AppendOperator(criterion, op);
      // Text that the file wrote without quotes may be an expression, such as price*2, and would
      // lose that meaning as a bound value. A quoted constant is data and goes on to the branches
      // below.
      if (constant && !quoted && !quoteFlag && !value.empty()) {
        criterion += value;  // the file's own SQL
      } else if (sql::ComparesAsNumber(fConnection, fRequest, namesColumn, dataType, value)) {
        std::string marker;
        if (!WriteValue(marker, value, dataType, false, tableText, columnText)) return false;
        criterion += sql::NumericMarker(marker);
      } else if (!WriteValue(criterion, value, dataType, quoted || quoteFlag, tableText, columnText)) {
        return false;
      }
    }
    group += criterion;
  }
  // No separator follows the last group, so it is closed here. A single group gets only the outer
  // parentheses: a=1 AND b=2 becomes (a=1 AND b=2).
  if (!group.empty()) {
    if (!groups.empty() && !pending.empty()) {
      groups += pending + "(" + group + ")";
    } else {
      groups += group;
    }
  }
  // When no criterion applied, out stays as it was and the result is still true; false comes only
  // from a refused value. A caller that must not run without a condition has to look at out
  // itself.
  if (!groups.empty()) out += "(" + groups + ")";
  return true;
}

}  // namespace quorvel::zaf::actions
