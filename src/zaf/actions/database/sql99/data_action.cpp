// The records of a data action as read from its element, and the
// specification that shares them with its copies.
#include "zaf/actions/database/sql99/data_action.h"

#include <cstdlib>
#include <cstring>

#include "system/event_log.h"
#include "system/exceptions.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;
using xml::dom1::ElementIterator;

namespace {

// A null parent reads as empty text, so callers test for emptiness only. The string is built from
// the stored size instead of a scan for a terminator.
std::string ChildText(Element* parent, const char* name) {
  if (parent == nullptr) return std::string();
  ZoText text;
  xml::dom1::GetChildElementText(parent, name, text);
  return std::string(text.GetTextEx(), text.GetUsableDataSize());
}

// A text of two or more characters between the same quotes loses them.
std::string WithoutQuotes(const std::string& text) {
  // The size test keeps a lone quote from counting as both its opening and closing one. 'ab'
  // becomes ab, '' becomes empty, and a text that opens with ' but ends with " stays whole.
  if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0]) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

const int32_t kConstantType = static_cast<int32_t>(MakeTypeCode("!CST"));

// The first element below parent naming a table (or its owner) whose text
// holds a metatag; null when none does. Table names go into the statement
// as the file writes them, never substituted.
Element* FindTableNameWithMetaTag(Element* parent, ZoText& text) {
  // Walks depth first over every level below the action, so table names inside the dictionary and
  // the criteria are checked as well as those in the Tables element. The text argument is
  // overwritten at each candidate; because a hit returns at once, it holds the offending name when
  // the result is not null.
  ElementIterator children(parent, "*");
  for (Element* child = children.First(); child != nullptr; child = children.Next()) {
    const ZoText& tag = child->getTagName();
    if (tag == "TableName" || tag == "TableOwner" || tag == "FirstTable" || tag == "SecondTable") {
      xml::dom1::GetElementText(child, text);
      if (sql::HoldsMetaTag(std::string(text.GetTextEx(), text.GetUsableDataSize()))) return child;
    }
    if (Element* found = FindTableNameWithMetaTag(child, text)) return found;
  }
  return nullptr;
}

}  // namespace

// ---- readers ----

DataAction::ColumnReference DataAction::ReadColumnReference(Element* element) {
  ColumnReference reference;
  const std::string table = ChildText(element, "TableName");
  const std::string owner = ChildText(element, "TableOwner");
  // An owner is joined to the table with a dot: owner dbo and table Orders give dbo.Orders.
  // Without an owner the table name stands alone.
  reference.table = owner.empty() ? table : owner + "." + table;
  reference.alias = ChildText(element, "ColumnAlias");
  reference.column = ChildText(element, "ColumnName");
  if (reference.column.empty()) throw new ExError("empty column name");
  return reference;
}

DataAction::DataDictionary::Column DataAction::ReadDictionaryColumn(Element* element) {
  DataDictionary::Column column;
  column.reference = ReadColumnReference(element);
  ZoText type;
  element->getAttributeValue("DataType", type);
  // A missing or empty DataType attribute is recorded as -1 and never reaches ParseColumnType.
  column.dataType = type.GetUsableDataSize() != 0 ? ParseColumnType(type.GetTextEx()) : -1;
  ZoText columnType;
  element->getAttributeValue("ColumnType", columnType);
  const char* digits = columnType.GetTextEx();
  column.columnType =
      digits[0] >= '0' && digits[0] <= '9' ? static_cast<int32_t>(std::strtoul(digits, nullptr, 10)) : 0;
  return column;
}

std::shared_ptr<const DataAction::DataDictionary> DataAction::ReadDataDictionary(Element* element) {
  auto dictionary = std::make_shared<DataDictionary>();
  if (element != nullptr) {
    ElementIterator columns(element, "Column");
    for (Element* column = columns.First(); column != nullptr; column = columns.Next()) {
      dictionary->columns.push_back(ReadDictionaryColumn(column));
    }
  }
  return dictionary;
}

std::shared_ptr<const DataAction::Tables> DataAction::ReadTables(Element* element) {
  auto tables = std::make_shared<Tables>();
  if (element != nullptr) {
    ElementIterator names(element, "TableName");
    for (Element* name = names.First(); name != nullptr; name = names.Next()) {
      ZoText text;
      xml::dom1::GetElementText(name, text);
      // Empty names are dropped here, so they don't count towards the single table that delete,
      // insert and update ask for. One empty name beside Orders still leaves a list of one.
      if (text.GetUsableDataSize() != 0) tables->emplace_back(text.GetTextEx(), text.GetUsableDataSize());
    }
  }
  return tables;
}

// Shared by criteria items and value items. The flags stay as raw text at this stage; nothing is
// converted or checked.
DataAction::ValueOptions DataAction::ReadValueOptions(Element* element) {
  ValueOptions options;
  options.includeIfEmpty = ChildText(element, "IncludeIfEmpty");
  options.nullValue = ChildText(element, "NullValue");
  options.quoteValue = ChildText(element, "QuoteValue");
  options.value = ChildText(element, "Value");
  return options;
}

DataAction::CriteriaItem DataAction::ReadCriteriaItem(Element* element,
                                                      const std::shared_ptr<const DataDictionary>& dictionary) {
  CriteriaItem item;
  item.options = ReadValueOptions(element);
  const std::string column = ChildText(element, "ColumnName");
  item.conjunction = ChildText(element, "Conjunction");
  // An item without a column name is legal here: it keeps its options and conjunction, its column
  // stays null and its operator stays unread. Code that walks the criteria must therefore test
  // column before using it.
  if (!column.empty()) {
    auto reference = std::make_shared<ColumnReference>();
    reference->table = ChildText(element, "TableName");
    reference->column = column;
    if (dictionary != nullptr) {
      // The pointer found leads into the dictionary's own vector. Tying it to the dictionary's
      // reference count keeps that vector alive for as long as the item, even after the
      // specification has read a new dictionary.
      if (const DataDictionary::Column* found = LookUpDictionaryColumn(*dictionary, reference->table, column)) {
        // Shares the dictionary's ownership.
        item.dictionaryColumn = std::shared_ptr<const DataDictionary::Column>(dictionary, found);
      }
    }
    item.column = std::move(reference);
    item.op = ChildText(element, "Operator");
  }
  return item;
}

std::shared_ptr<const DataAction::Criteria> DataAction::ReadCriteria(
    Element* element, const std::shared_ptr<const DataDictionary>& dictionary) {
  auto criteria = std::make_shared<Criteria>();
  if (element != nullptr) {
    ElementIterator items(element, "CriteriaItem");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) {
      criteria->push_back(ReadCriteriaItem(item, dictionary));
    }
  }
  return criteria;
}

DataAction::ValueItem DataAction::ReadValueItem(Element* element) {
  ValueItem item;
  item.options = ReadValueOptions(element);
  auto reference = std::make_shared<ColumnReference>();
  reference->column = ChildText(element, "Name");
  // Unlike a criteria item, a value must name its column. SameValueList relies on this when it
  // dereferences the column without a null test.
  if (reference->column.empty()) throw new ExError("empty ValueItem name");
  item.column = std::move(reference);
  return item;
}

std::shared_ptr<const DataAction::ValueList> DataAction::ReadValueList(Element* element) {
  auto values = std::make_shared<ValueList>();
  if (element != nullptr) {
    ElementIterator items(element, "ValueItem");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) values->push_back(ReadValueItem(item));
  }
  return values;
}

// Returns the first matching entry in file order, or null; the pointer is valid only while the
// dictionary lives and its vector is unchanged. An exact match on table and column is tried first
// for each entry, then the looser rule for entries of the constant type.
const DataAction::DataDictionary::Column* DataAction::LookUpDictionaryColumn(const DataDictionary& dictionary,
                                                                             const std::string& table,
                                                                             const std::string& column) {
  for (const DataDictionary::Column& entry : dictionary.columns) {
    if (entry.reference.table == table && entry.reference.column == column) return &entry;
    if (entry.dataType == kConstantType && WithoutQuotes(entry.reference.table) == table) {
      const std::string name = WithoutQuotes(entry.reference.column);
      // After its quotes are gone, a constant's name matches in full or by its last dotted part.
      // For name Orders.Id and column Id, 9 > 3 holds and the comparison starts at 6, where .Id
      // matches. The leading dot keeps OrderId from matching Id, and the size test asks for at
      // least one character before the dot and keeps the start from going below zero.
      if (name == column || (name.size() > column.size() + 1 &&
                             name.compare(name.size() - column.size() - 1, std::string::npos, "." + column) == 0)) {
        return &entry;
      }
    }
  }
  return nullptr;
}

// The comparison uses ZoText's own equality operator, so its matching rules apply and not those of
// std::string. Empty text is false.
bool DataAction::IsTrueText(const std::string& text) { return !text.empty() && ZoText(text.c_str()) == "true"; }

// Compares by position, so the same criteria in another order are unequal.
bool DataAction::SameCriteria(const Criteria& a, const Criteria& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const CriteriaItem& x = a[i];
    const CriteriaItem& y = b[i];
    // Exactly one null column means unequal. Past this line both are null or both are set, which
    // makes the dereference below sound after testing x alone.
    if ((x.column == nullptr) != (y.column == nullptr)) return false;
    if (x.column != nullptr && !(*x.column == *y.column)) return false;
    if (x.conjunction != y.conjunction || x.op != y.op || !(x.options == y.options)) return false;
  }
  return true;
}

bool DataAction::SameValueList(const ValueList& a, const ValueList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(*a[i].column == *b[i].column) || !(a[i].options == b[i].options)) return false;
  }
  return true;
}

// ---- specification ----

DataAction::Specification::Specification()
    : fDictionary(std::make_shared<DataDictionary>()), fTables(std::make_shared<Tables>()) {}

// Table lists are equal only with the same names in the same order. Criteria and values are
// compared by the derived specifications, which call this first.
bool DataAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataSourceAction::Specification::Equals(other) && *fTables == *that->fTables;
}

int DataAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                           Element* dataSources, const Action::NameMangler& mangler) {
  // The data-source reference and the common fields are the data-source
  // actions' own; the records follow only when the reference holds.
  const int result = DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
  // With a null action the result is 0 and the dictionary and tables keep their earlier contents.
  if (result != 0 || action == nullptr) return result;
  ZoText table;
  // Runs before either record is replaced, so a rejected action leaves fDictionary and fTables
  // untouched. The event names the element and its text, since the returned code alone doesn't
  // tell which name was at fault.
  if (Element* named = FindTableNameWithMetaTag(action, table)) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Action %s: the table name \"%s\" of <%s> holds a metatag; metatags are not allowed in the "
                      "table names of SQL-99 data actions (ANSI99SQL), whose tables are named as written",
                      Name().GetTextEx(), table.GetTextEx(), named->getTagName().GetTextEx());
    return kErrCorrupt;
  }
  // Each read swaps in a new object and never edits the old one through the pointer. Copies of the
  // specification that share the earlier records therefore keep them unchanged. Derived classes
  // read their criteria after this, against the new dictionary.
  fDictionary = ReadDataDictionary(xml::dom1::FindChildElement(action, "DataDictionary"));
  fTables = ReadTables(xml::dom1::FindChildElement(action, "Tables"));
  return 0;
}

void DataAction::Specification::MakeLogLabel(const char* label, ZoText& prefix, ZoText& detail) const {
  prefix = label;
  // The assignment discards whatever the caller's text held, so it has to come before AppendHost.
  detail = ": ";
  AppendHost(detail);
}

}  // namespace quorvel::zaf::actions
