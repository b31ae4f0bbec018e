// The stored form of a legacy search: reading it from the action element,
// comparing two, and the look-ups that the generators and @COLUMN make.
#include <cstring>

#include "data_source/data_source.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;
using xml::dom1::ElementIterator;

namespace {

// Size limits for ReadField: names, aliases and criterion values are cut at 511, short settings
// such as operators, conjunctions and sort directions at 127. Table names under Tables, StartRow
// and MaxRows do not go through ReadField and are not cut.
constexpr size_t kWideField = 511;
constexpr size_t kNarrowField = 127;

// Overlong text is shortened without an error, so a reader that must reject a value has to test it
// separately, as the Empty checks below do.
void ReadField(Element* parent, const char* name, size_t limit, ZoText& out) {
  xml::dom1::GetChildElementText(parent, name, out);
  if (out.GetUsableDataSize() > limit) out.Truncate(0, limit);
}

bool Empty(const ZoText& text) { return text.GetUsableDataSize() == 0; }

// The comparison depends on order: the same criteria listed differently are unequal. A field added
// to Criterion has to be added here too, or two searches that differ only in that field compare
// equal.
bool SameCriteria(const CCriteriaArray& a, const CCriteriaArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Criterion& x = a[i];
    const Criterion& y = b[i];
    if (!SameText(x.conjunction, y.conjunction) || !SameText(x.op, y.op) || !SameText(x.column, y.column) ||
        !SameText(x.table, y.table) || !SameText(x.value, y.value) || !SameText(x.nullValue, y.nullValue) ||
        !SameText(x.includeIfEmpty, y.includeIfEmpty) || !SameText(x.quoteValue, y.quoteValue)) {
      return false;
    }
  }
  return true;
}

template <class T, class Same>
bool SameRecords(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  // Comparing the sizes first is what makes b[i] a valid index in the loop; two empty lists are
  // equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// Serves both the WHERE and the HAVING lists, which share one item format. A missing container
// means no criteria and is not an error. Items are appended to out in document order, because the
// conjunctions only make sense in that order.
int ReadCriteria(Element* action, const char* container, CCriteriaArray& out) {
  Element* list = xml::dom1::FindChildElement(action, container);
  if (list == nullptr) return 0;
  ElementIterator items(list, "CriteriaItem");
  for (Element* item = items.First(); item != nullptr; item = items.Next()) {
    Criterion criterion;
    ReadField(item, "ColumnName", kWideField, criterion.column);
    ReadField(item, "TableName", kWideField, criterion.table);
    ReadField(item, "Conjunction", kNarrowField, criterion.conjunction);
    // An item that names neither a column nor a table keeps just its conjunction, and its other
    // fields stay as constructed. It is stored all the same, so the list has one entry for each
    // CriteriaItem element.
    if (!Empty(criterion.column) || !Empty(criterion.table)) {
      ReadField(item, "Operator", kNarrowField, criterion.op);
      ReadField(item, "Value", kWideField, criterion.value);
      ReadField(item, "NullValue", kNarrowField, criterion.nullValue);
      ReadField(item, "QuoteValue", kNarrowField, criterion.quoteValue);
      ReadField(item, "IncludeIfEmpty", kNarrowField, criterion.includeIfEmpty);
    }
    out.push_back(std::move(criterion));
  }
  return 0;
}

}  // namespace

// Turns a data type word into its four-character code held as an integer, for instance "long" into
// the code made of those four letters. Null and unknown words give -1, which ReadSearchElement
// stores without treating it as an error.
int32_t ParseColumnType(const char* text) {
  if (text == nullptr) return -1;
  static const char* const kWords[] = {"bool", "shor", "long", "floa", "dobl", "date", "time", "tims", "text",
                                       "biny", "deci", "mone", "vcha", "vbin", "lcha", "lbin", "pict", "icon",
                                       "moov", "docu", "rowi", "uchr", "ulch", "uvch", "clob", "blob", "!VAR",
                                       "!CST", "!SEP"};
  const ZoText word(text);
  for (const char* known : kWords) {
    if (word == known) {
      // Five bytes are the four letters and the terminating zero, so each word in the table has to
      // be exactly four characters long. A shorter word would make the copy run past its end.
      char code[5];
      std::memcpy(code, known, 5);
      return static_cast<int32_t>(MakeTypeCode(code));
    }
  }
  // These two words have three letters in the document and get a trailing blank to fill the
  // four-character code, which is why they are not in the table above.
  if (word == "snd") return static_cast<int32_t>(MakeTypeCode("snd "));
  if (word == "obj") return static_cast<int32_t>(MakeTypeCode("obj "));
  return -1;
}

// Null and unrecognised text both fall back to equality, so a caller cannot tell an unknown
// operator from a real equals. The two outer join codes are accepted here as well.
TypeCode ParseCriteriaOperator(const char* text) {
  if (text == nullptr) return kOperatorEqual;
  static const TypeCode kCodes[] = {kOperatorEqual,      kOperatorNotEqual,       kOperatorLess,
                                    kOperatorGreater,    kOperatorLessOrEqual,    kOperatorGreaterOrEqual,
                                    kOperatorContains,   kOperatorStartsWith,     kOperatorEndsWith,
                                    kOperatorIsNull,     kOperatorNotNull,        kOperatorIn,
                                    kOperatorNotIn,      kJoinLeftOuter,          kJoinRightOuter};
  const ZoText word(text);
  for (const TypeCode code : kCodes) {
    // Comparing with the text form of each code avoids a second table of spellings: a new operator
    // only needs its code in the list.
    if (word == TypeCodeText(code)) return code;
  }
  return kOperatorEqual;
}

TypeCode ParseConjunction(const char* text) {
  if (text == nullptr) return kConjunctionNone;
  const ZoText word(text);
  // Both the bare word and the word padded with blanks to four characters are accepted, as in "or"
  // and "or  ". Everything else, null included, means no conjunction.
  if (word == "and" || word == "and ") return kConjunctionAnd;
  if (word == "or" || word == "or  ") return kConjunctionOr;
  return kConjunctionNone;
}

// ---- Specification ----

bool SearchAction::Specification::Equals(const Action::Specification& other) const {
  // The cast gives null when the other action is of a different kind, and the two are then
  // unequal. The base class compares its own part before the fields of the search are looked at.
  const auto* that = dynamic_cast<const Specification*>(&other);
  if (that == nullptr || !DataSourceAction::Specification::Equals(other)) return false;
  if (fTotalRows != that->fTotalRows || fDistinctRows != that->fDistinctRows || !SameText(fMaxRows, that->fMaxRows) ||
      !SameText(fStartRow, that->fStartRow)) {
    return false;
  }
  // Each list is compared record by record in its stored order, and the chain stops at the first
  // difference. Reordering tables or columns therefore makes two searches unequal, even when they
  // name the same things.
  return SameRecords(fTables, that->fTables, [](const ZoText& a, const ZoText& b) { return SameText(a, b); }) &&
         SameRecords(fColumnInfos, that->fColumnInfos,
                     [](const ColumnInfo& a, const ColumnInfo& b) {
                       return SameText(a.column, b.column) && SameText(a.table, b.table) &&
                              a.dataType == b.dataType && a.columnType == b.columnType &&
                              SameText(a.refColumn, b.refColumn) && SameText(a.refTable, b.refTable);
                     }) &&
         SameRecords(fSearchColumns, that->fSearchColumns,
                     [](const SearchColumn& a, const SearchColumn& b) {
                       return SameText(a.column, b.column) && SameText(a.table, b.table) &&
                              SameText(a.alias, b.alias);
                     }) &&
         SameCriteria(fCriteria, that->fCriteria) && SameCriteria(fHavingCriteria, that->fHavingCriteria) &&
         SameRecords(fJoinCriteria, that->fJoinCriteria,
                     [](const JoinCriterion& a, const JoinCriterion& b) {
                       // The placed mark takes part too, since the generator leaves a join with a
                       // nonzero mark out of its join conditions and so produces a different
                       // statement.
                       return SameText(a.firstColumn, b.firstColumn) && SameText(a.firstTable, b.firstTable) &&
                              SameText(a.secondColumn, b.secondColumn) &&
                              SameText(a.secondTable, b.secondTable) && a.joinType == b.joinType &&
                              a.placed == b.placed;
                     }) &&
         SameRecords(fOrderColumns, that->fOrderColumns,
                     [](const OrderColumn& a, const OrderColumn& b) {
                       return SameText(a.column, b.column) && SameText(a.table, b.table) &&
                              SameText(a.ascending, b.ascending);
                     }) &&
         SameRecords(fGroupColumns, that->fGroupColumns, [](const ColumnReference& a, const ColumnReference& b) {
           return SameText(a.column, b.column) && SameText(a.table, b.table);
         });
}

// Both output texts are overwritten, not extended. The label is a parameter so that the same host
// detail can stand behind a different prefix.
void SearchAction::Specification::AppendHostDetail(const char* label, ZoText& prefix, ZoText& detail) const {
  prefix = label;
  detail = ": ";
  AppendHost(detail);
}

void SearchAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  AppendHostDetail("[Search Action] ", prefix, detail);
}

std::unique_ptr<Action::Generator> SearchAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  // The type comes from the resolved data source, so the choice is made per request. JDBC, OCI and
  // ODBC have their own ways of writing outer joins; any other type gets the plain generator. The
  // generator is handed this specification and reads from it, so the specification has to stay
  // alive as long as the generator does.
  const TypeCode kind = Resolve(request).fTypeCode;
  if (kind == data_source::kTypeJDBC) return std::make_unique<JDBCSelectGenerator>(request, this, connection);
  if (kind == data_source::kTypeOCI) return std::make_unique<OCISelectGenerator>(request, this, connection);
  if (kind == data_source::kTypeODBC) return std::make_unique<ODBCSelectGenerator>(request, this, connection);
  return std::make_unique<SelectGenerator>(request, this, connection);
}

int SearchAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                             Element* dataSources, const Action::NameMangler& mangler) {
  return ReadSearchElement(document, action, outputs, dataSources, mangler);
}

// Reads the sections one after another and appends to the lists without clearing them, so it
// expects a freshly made specification. Absent sections are skipped. The first bad record ends the
// reading with an error, and whatever was read before it stays in the lists.
int SearchAction::Specification::ReadSearchElement(xml::dom1::Document* document, Element* action,
                                                   Element* outputs, Element* dataSources,
                                                   const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrBadFormat;
  fTotalRows = action->getAttribute("TotalRows", "True");
  fDistinctRows = action->getAttribute("DistinctRows", "True");

  if (Element* tables = xml::dom1::FindChildElement(action, "Tables")) {
    ElementIterator names(tables, "TableName");
    for (Element* name = names.First(); name != nullptr; name = names.Next()) {
      ZoText text;
      xml::dom1::GetElementText(name, text);
      fTables.push_back(text);
    }
  }
  if (Element* dictionary = xml::dom1::FindChildElement(action, "DataDictionary")) {
    ElementIterator columns(dictionary, "Column");
    for (Element* column = columns.First(); column != nullptr; column = columns.Next()) {
      ColumnInfo info;
      ZoText attribute;
      column->getAttributeValue("DataType", attribute);
      info.dataType = ParseColumnType(attribute.GetTextEx());
      column->getAttributeValue("ColumnType", attribute);
      // Text that does not start with a number gives 0, and anything after the leading digits is
      // ignored.
      info.columnType = static_cast<int32_t>(std::strtol(attribute.GetTextEx(), nullptr, 10));
      ReadField(column, "TableName", kWideField, info.table);
      ReadField(column, "ColumnName", kWideField, info.column);
      ReadField(column, "RefTable", kWideField, info.refTable);
      ReadField(column, "RefColumn", kWideField, info.refColumn);
      // A dictionary entry must name its column, while its table and the referenced table and
      // column may be empty.
      if (Empty(info.column)) return kErrCorrupt;
      fColumnInfos.push_back(std::move(info));
    }
  }
  if (Element* selected = xml::dom1::FindChildElement(action, "SearchColumns")) {
    ElementIterator references(selected, "ColumnReference");
    for (Element* reference = references.First(); reference != nullptr; reference = references.Next()) {
      SearchColumn column;
      ReadField(reference, "TableName", kWideField, column.table);
      ReadField(reference, "ColumnName", kWideField, column.column);
      if (Empty(column.column)) return kErrCorrupt;
      ReadField(reference, "ColumnAlias", kWideField, column.alias);
      fSearchColumns.push_back(std::move(column));
    }
  }
  if (Element* order = xml::dom1::FindChildElement(action, "OrderColumns")) {
    ElementIterator columns(order, "OrderColumn");
    for (Element* column = columns.First(); column != nullptr; column = columns.Next()) {
      OrderColumn record;
      ReadField(column, "Ascending", kNarrowField, record.ascending);
      // A missing direction means descending. Other values are put into lower case because Prepare
      // compares the text with "true": "True" becomes "true" and sorts ascending.
      if (Empty(record.ascending)) {
        record.ascending = "false";
      } else {
        record.ascending.LowerCase();
      }
      ZoText owner;
      ReadField(column, "TableName", kWideField, record.table);
      ReadField(column, "TableOwner", kWideField, owner);
      // The owner goes in front of the table, so owner "hr" and table "emp" are stored as
      // "hr.emp". Each part may already be 511 long, which with the dot could reach 1023, so the
      // joined name is cut to the limit again.
      if (!Empty(owner)) {
        owner += ".";
        owner += record.table;
        if (owner.GetUsableDataSize() > kWideField) owner.Truncate(0, kWideField);
        record.table = owner;
      }
      ReadField(column, "ColumnName", kWideField, record.column);
      if (Empty(record.column)) return kErrCorrupt;
      fOrderColumns.push_back(std::move(record));
    }
  }
  if (Element* group = xml::dom1::FindChildElement(action, "GroupColumns")) {
    ElementIterator columns(group, "GroupColumn");
    for (Element* column = columns.First(); column != nullptr; column = columns.Next()) {
      ColumnReference record;
      ReadField(column, "TableName", kWideField, record.table);
      ReadField(column, "ColumnName", kWideField, record.column);
      if (Empty(record.column)) return kErrCorrupt;
      fGroupColumns.push_back(std::move(record));
    }
  }
  ReadCriteria(action, "Criteria", fCriteria);
  ReadCriteria(action, "HavingCriteria", fHavingCriteria);
  if (Element* joins = xml::dom1::FindChildElement(action, "JoinCriteria")) {
    ElementIterator items(joins, "JoinItem");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) {
      JoinCriterion join;
      ZoText type;
      item->getAttributeValue("JoinType", type);
      // A missing JoinType counts as an equal join. An unknown word is refused here, unlike an
      // unknown operator, which ParseCriteriaOperator turns into equality.
      if (Empty(type) || type == "Equal") {
        join.joinType = kJoinEqual;
      } else if (type == "LeftOuter") {
        join.joinType = kJoinLeftOuter;
      } else if (type == "RightOuter") {
        join.joinType = kJoinRightOuter;
      } else {
        return kErrCorrupt;
      }
      ReadField(item, "FirstTable", kWideField, join.firstTable);
      ReadField(item, "FirstColumn", kWideField, join.firstColumn);
      ReadField(item, "SecondTable", kWideField, join.secondTable);
      ReadField(item, "SecondColumn", kWideField, join.secondColumn);
      // A join needs a table and a column on both sides; with one of them missing no complete
      // condition could be formed.
      if (Empty(join.firstTable) || Empty(join.firstColumn) || Empty(join.secondTable) || Empty(join.secondColumn)) {
        return kErrCorrupt;
      }
      fJoinCriteria.push_back(std::move(join));
    }
  }
  // Both row settings are kept as text. The start row is resolved for each request in Prepare, so
  // no number is checked here.
  xml::dom1::GetChildElementText(action, "StartRow", fStartRow);
  xml::dom1::GetChildElementText(action, "MaxRows", fMaxRows);
  // The base class reads its part last and its result becomes the result of the whole call. After
  // an early error return above, that part has not been read.
  return DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// The first entry that fits wins. A null or empty table matches any table, so with "id" recorded
// for both "emp" and "dept" the earlier one is returned. When nothing fits, out is left untouched.
bool SearchAction::Specification::FindColumnInfo(const char* table, const char* column, ColumnInfo& out) const {
  if (column == nullptr) return false;
  const bool anyTable = table == nullptr || *table == '\0';
  for (const ColumnInfo& info : fColumnInfos) {
    if (!(info.column == column)) continue;
    if (!anyTable && !(info.table == table)) continue;
    out = info;
    return true;
  }
  return false;
}

// Returns the position of a selected column counted from 1, with 0 for not found. A first pass
// compares the stored names part by part and counts only if exactly one column fits. Otherwise a
// second pass resolves meta tags and compares whole names.
int SearchAction::Specification::FindColumnIndex(const char* schema, const char* table, const char* column,
                                                 const char* name, Request* request) const {
  if (column == nullptr) return 0;
  auto given = [](const char* text) { return text != nullptr && *text != '\0'; };
  int found = 0;
  int matches = 0;
  for (size_t i = 0; i < fSearchColumns.size(); ++i) {
    const SearchColumn& selected = fSearchColumns[i];
    // Entries without a column cannot match, but they still count towards the position because the
    // result comes from the index.
    if (Empty(selected.column)) continue;
    bool match;
    if (!Empty(selected.table)) {
      const std::string whole(selected.table.GetTextEx());
      // The split is at the first dot: "hr.emp" gives owner "hr" and part "emp", while "a.b.c"
      // gives owner "a" and part "b.c". A schema or table missing on either side is not compared,
      // so asking for "id" in "emp" also finds "hr.emp".
      const size_t dot = whole.find('.');
      const std::string owner = dot == std::string::npos ? "" : whole.substr(0, dot);
      const std::string part = dot == std::string::npos ? whole : whole.substr(dot + 1);
      match = std::strcmp(selected.column.GetTextEx(), column) == 0 &&
              (!given(table) || part.empty() || part == table) && (!given(schema) || owner.empty() || owner == schema);
    } else {
      // Without a stored table the column text may be a whole expression, so it is compared with
      // the full name as the caller gave it.
      match = name != nullptr && std::strcmp(selected.column.GetTextEx(), name) == 0;
    }
    if (!match) continue;
    // A second hit makes the request ambiguous. The count of 2 then fails the test after the loop,
    // and the second pass decides.
    if (++matches == 1) {
      found = static_cast<int>(i) + 1;
    } else {
      found = 0;
      break;
    }
  }
  if (matches == 1) return found;

  // Only the parts that were given are joined: no schema, table "emp" and column "id" form
  // "emp.id".
  std::string formed;
  for (const char* part : {schema, table, column}) {
    if (!given(part)) continue;
    if (!formed.empty()) formed += ".";
    formed += part;
  }
  const ZoText wanted(formed.c_str());
  for (size_t i = 0; i < fSearchColumns.size(); ++i) {
    const SearchColumn& selected = fSearchColumns[i];
    if (Empty(selected.column)) continue;
    ZoText text;
    if (!Empty(selected.table)) {
      // Meta tags are resolved in copies, because the specification is const here and its stored
      // text has to serve later requests with other values.
      ZoText tableText(selected.table);
      SubstituteMetaTags(request, tableText);
      text = tableText;
      text += ".";
    }
    ZoText columnText(selected.column);
    SubstituteMetaTags(request, columnText);
    text += columnText;
    // Here the first equal name wins, so duplicates that were ambiguous in the first pass do get a
    // position.
    if (text == wanted) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace quorvel::zaf::actions
