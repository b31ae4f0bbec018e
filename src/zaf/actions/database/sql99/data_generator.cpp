// What the data actions' generators share: records made for one request,
// values bound or checked, the constructs of names, values and conditions,
// FROM lists with their aliases, the dialect, and the run.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cppq/filemaker_dialect.h"
#include "cppq/iso_dialect.h"
#include "cppq/mssql_dialect.h"
#include "cppq/sqlite_dialect.h"
#include "cppq/mysql_dialect.h"
#include "data_source/data_source.h"
#include "request/request.h"
#include "system/exceptions.h"
#include "variable/array.h"
#include "variable/held_variable.h"
#include "variable/variable_store_service.h"
#include "zaf/actions/database/database_errors.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/actions/database/sql99/data_action.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/column_expression.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

using namespace cppq::sql99;
using data_source::DataSource;

namespace {

// A type of -1 (no dictionary entry) is not a character type. That matters for empty values: a
// column of unknown type then gets NULL in MakeColumnValue and a null test in MakePredicate, where
// a character column gets ''.
bool IsCharacterType(int32_t type) {
  const auto code = static_cast<TypeCode>(type);
  return type != -1 && (code == MakeTypeCode("TEXT") || code == MakeTypeCode("lcha") || code == MakeTypeCode("text") ||
                        code == MakeTypeCode("vcha"));
}

// The types whose text goes through sql::ConvertDecimal before it is bound or printed. Any other
// type keeps its text as written.
bool IsNumberType(int32_t type) {
  const auto code = static_cast<TypeCode>(type);
  return type != -1 && (code == MakeTypeCode("deci") || code == MakeTypeCode("dobl") || code == MakeTypeCode("floa") ||
                        code == MakeTypeCode("mone"));
}

bool IsLikeOperator(TypeCode op) {
  return op == kOperatorContains || op == kOperatorStartsWith || op == kOperatorEndsWith;
}
bool IsNullOperator(TypeCode op) { return op == kOperatorIsNull || op == kOperatorNotNull; }
bool IsInOperator(TypeCode op) { return op == kOperatorIn || op == kOperatorNotIn; }

// Looks at the two ends alone: a single quote character by itself is not quoted, while 'a' || 'b'
// counts as quoted although it holds two literals.
bool IsQuoted(const std::string& text) {
  return text.size() >= 2 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0];
}

// The sizes are compared first because std::equal gets no end for b. The casts keep bytes above
// 127 from reaching std::tolower as negative numbers, which is undefined.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The qualifier (when not empty), then the name (when not empty).
std::vector<std::string> SplitName(const std::string& text) {
  // Gives none, one or two parts. The name comes last, so callers count from the back:
  // "owner.orders" gives owner, orders and "orders" gives just orders.
  ZoText qualifier, name;
  SplitQualifiedName(ZoText(text.c_str(), text.size()), qualifier, name);
  std::vector<std::string> parts;
  if (qualifier.GetUsableDataSize() != 0) parts.emplace_back(qualifier.GetTextEx(), qualifier.GetUsableDataSize());
  if (name.GetUsableDataSize() != 0) parts.emplace_back(name.GetTextEx(), name.GetUsableDataSize());
  return parts;
}

// Inner single quotes doubled, the text enclosed in single quotes.
std::string QuoteText(const std::string& text) {
  // Turns O'Brien into 'O''Brien'. An empty text becomes ''.
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// BuildSearchCondition wraps both operands of each AND and OR with this, so the printed text keeps
// the grouping of the tree whatever the operands hold.
BooleanFactor Parenthesized(const BooleanValueExpression& operand) {
  return BooleanFactor(BooleanTest(
      BooleanPrimary::FromParenthesizedBooleanValueExpression(ParenthesizedBooleanValueExpression(operand))));
}

const CompOp& ComparisonOperator(TypeCode op) {
  switch (op) {
    case kOperatorNotEqual:
      return CompOp::NotEqualsOperator::kConstant;
    case kOperatorLess:
      return CompOp::LessThanOperator::kConstant;
    case kOperatorGreater:
      return CompOp::GreaterThanOperator::kConstant;
    case kOperatorLessOrEqual:
      return CompOp::LessThanOrEqualsOperator::kConstant;
    case kOperatorGreaterOrEqual:
      return CompOp::GreaterThanOrEqualsOperator::kConstant;
    default:
      // Equality is also the answer for a code that has no case here. LIKE, IN and null operators
      // do not arrive, because MakePredicate returns for them earlier.
      return CompOp::EqualsOperator::kConstant;
  }
}

}  // namespace

// The generator keeps a pointer to the specification, not a copy, so the specification must
// outlive it.
DataAction::Generator::Generator(Request* request, const Specification* specification, DataSource* connection)
    : DataSourceAction::Generator(request, specification, connection), fData(specification) {}

void DataAction::Generator::Prepare() { DataSourceAction::Generator::Prepare(); }

int DataAction::Generator::Execute() { return DataSourceAction::Generator::Execute(); }

void DataAction::ChangeGenerator::Refuse(const char* detail) {
  // The nonzero code is what stops Execute later; the same code goes into the request's error
  // record.
  fRefusal = kErrInvalidCriteriaValue;
  fStatement.Clear();
  RecordError(fRequest, fRefusal, detail);
}

int DataAction::ChangeGenerator::Execute() {
  // Leaves before the connection is touched, so a refused change neither resets the row range nor
  // commits.
  if (fRefusal != 0) return fRefusal;
  if (fConnection != nullptr) fConnection->SetRowRange(ZoText("1"), ZoText());
  // The qualified call is needed: a plain Execute() would call this method again without end.
  const int result = Generator::Execute();
  // A failed run hands back its own code and does not reach the commit below.
  if (result != 0) return result;
  // Commits unless a transaction is open.
  if (fConnection != nullptr) fConnection->Commit(false);
  return 0;
}

std::string DataAction::Generator::PrintStatement(const Construct& statement) const {
  std::unique_ptr<cppq::Dialect> dialect;
  // The tests run in order and the first match decides. The same sql::ReadsBackslashEscapes test
  // is used by LikeEscapesWithBackslash, so the printed dialect and the escaping of LIKE patterns
  // rest on one answer.
  if (sql::ReadsBackslashEscapes(fConnection)) {
    dialect = std::make_unique<cppq::MySQLDialect>();
  } else if (fConnection != nullptr && fConnection->IsMicrosoftSQLServer()) {
    dialect = std::make_unique<cppq::MSSQLDialect>();
  } else if (fConnection != nullptr && fConnection->IsFileMakerPro()) {
    dialect = std::make_unique<cppq::FileMakerDialect>();
  } else if (sql::IsSQLite(fConnection)) {
    dialect = std::make_unique<cppq::SQLiteDialect>();
  } else {
    // Taken by a connection that no test above recognises.
    dialect = std::make_unique<cppq::ISODialect>();
  }
  return dialect->Print(statement);
}

bool DataAction::Generator::MakeDateTimeLiteral(ValueText& value, int32_t dataType) const {
  const auto type = static_cast<TypeCode>(dataType);
  if (fConnection == nullptr || value.text.empty() || dataType == -1 ||
      (type != data_source::kColumnDate && type != data_source::kColumnTime && type != data_source::kColumnTimestamp)) {
    return false;
  }
  // Works on a copy, so that the caller's value is still whole when the format cannot read it.
  // Without a request the format stays empty.
  ZoText literal(value.text.c_str()), format;
  if (type == data_source::kColumnDate) {
    if (fRequest != nullptr) fRequest->GetDateFormat(format);
    fConnection->FormatDateLiteral(literal, format);
  } else if (type == data_source::kColumnTime) {
    if (fRequest != nullptr) fRequest->GetTimeFormat(format);
    fConnection->FormatTimeLiteral(literal, format);
  } else {
    if (fRequest != nullptr) fRequest->GetTimestampFormat(format);
    fConnection->FormatTimestampLiteral(literal, format);
  }
  // A text the format does not read stays the file's own.
  if (literal.GetUsableDataSize() == 0) return false;
  value.text = literal.GetTextEx();
  // Marks the literal as finished SQL: MakeValueExpression then prints it as it stands, and the
  // callers do not quote it a second time.
  value.flags |= ValueText::kVerbatim;
  return true;
}

bool DataAction::Generator::LikeEscapesWithBackslash() const {
  if (fConnection == nullptr) return false;
  if (sql::ReadsBackslashEscapes(fConnection)) return true;
  ZoText dbms;
  fConnection->GetDBMSIdentification(dbms);
  // Compares the first ten characters, so whatever follows the product name in the identification
  // does not matter.
  return dbms.FirstNEquals("PostgreSQL", 10, false);
}

// ---- records ----

DataAction::Generator::TableReference DataAction::Generator::ParseTableText(const std::string& text) {
  // "owner.orders" gives schema owner and table orders; "orders" leaves the schema empty, which
  // SameTable and the alias searches read as matching any schema.
  const std::vector<std::string> parts = SplitName(text);
  if (parts.empty()) throw new ExError("empty table name");
  TableReference table;
  table.table = parts.back();
  if (parts.size() > 1) {
    table.schema = parts[parts.size() - 2];
    if (table.schema.empty()) throw new ExError("empty schema name");
    // The schema is printed as one identifier, so a qualifier that still holds a dot is refused
    // rather than delimited as a whole.
    if (table.schema.find('.') != std::string::npos) throw new ExError("invalid schema name");
  }
  return table;
}

std::vector<DataAction::Generator::TableReference> DataAction::Generator::MakeTableReferences(
    const Tables& tables) const {
  std::vector<TableReference> references;
  for (const std::string& text : tables) references.push_back(ParseTableText(text));
  return references;
}

DataAction::Generator::ColumnReference DataAction::Generator::MakeColumnReference(
    const DataAction::ColumnReference& reference) const {
  // Two aliases are in play: columnAlias is the name after AS and is set here, while alias, the
  // correlation name of the table, stays empty until someone fills it in.
  ColumnReference column;
  column.columnAlias = reference.alias;
  std::string name = reference.column;
  bool fromRequest = false;
  if (sql::HoldsMetaTag(name)) {
    name = EvaluateValue(name);
    // A name from the request is taken as written only when the file knows
    // it; any other is one identifier.
    fromRequest = !KnowsColumnName(name);
  }
  // Must be set before the branches below, since both can return with it. It keeps
  // MakeIdentifierChain from reading delimiters or dots in a name that the request made up.
  if (fromRequest) column.form = ColumnForm::kDelimited;
  // Without a table the name is not split: it goes whole into column, dots included.
  if (reference.table.empty()) {
    column.column = name;
    if (column.column.empty()) throw new ExError("empty column name");
    // COUNT(*) is neither a regular identifier nor quoted, so it becomes an expression and is
    // printed unchanged. A name from a metatag gets here as well when the dictionary knows it.
    if (!fromRequest && !IsRegularIdentifier(name) && !IsQuoted(name)) column.form = ColumnForm::kExpression;
    return column;
  }
  std::vector<std::string> parts = SplitName(reference.table);
  if (fromRequest) {
    // Added as a single part: with table "orders", a request name "x.y" stays the column "x.y" of
    // orders, and cannot choose another table.
    parts.push_back(name);
  } else {
    for (std::string& part : SplitName(name)) parts.push_back(std::move(part));
  }
  if (parts.empty() || parts.back().empty()) throw new ExError("empty column name");
  // The parts are read from the end. Table "owner.orders" with column "id" gives owner, orders,
  // id, and so column id, table orders and schema owner.
  column.column = parts.back();
  if (parts.size() >= 2) column.table = parts[parts.size() - 2];
  if (parts.size() >= 3) column.schema = parts[parts.size() - 3];
  return column;
}

bool DataAction::Generator::KnowsColumnName(const std::string& name) const {
  for (const DataDictionary::Column& known : fData->GetDataDictionary().columns) {
    const std::string& table = known.reference.table;
    const std::string& written = known.reference.column;
    // A dictionary entry that holds a metatag has no fixed name to compare with, so it cannot
    // vouch for a name.
    if (sql::HoldsMetaTag(written) || sql::HoldsMetaTag(table)) continue;
    // An entry with table orders and column id accepts "id", "ORDERS.ID" and the like; the table
    // must then be written as the dictionary writes it, apart from case.
    if (SameIgnoringCase(written, name) || (!table.empty() && SameIgnoringCase(table + "." + written, name))) {
      return true;
    }
  }
  return false;
}

std::vector<DataAction::Generator::Criterion> DataAction::Generator::MakeCriteria(const Criteria& criteria) {
  std::vector<Criterion> made;
  for (const CriteriaItem& item : criteria) {
    Criterion criterion;
    // A group separator keeps a null column, which BuildSearchCondition reads as the border
    // between two groups.
    if (item.column != nullptr) criterion.column = std::make_shared<ColumnReference>(MakeColumnReference(*item.column));
    criterion.conjunction = ParseConjunction(EvaluateValue(item.conjunction).c_str());
    criterion.op = ParseCriteriaOperator(EvaluateValue(item.op).c_str());
    criterion.dataType = item.dictionaryColumn != nullptr ? item.dictionaryColumn->dataType : -1;
    // Comes last because MakeCriterionValue reads the operator and the data type from the
    // criterion: IN lists are split, and number types have their decimals converted.
    criterion.value = MakeCriterionValue(item, criterion);
    made.push_back(std::move(criterion));
  }
  return made;
}

std::vector<DataAction::Generator::ColumnValue> DataAction::Generator::MakeColumnValues(const ValueList& values) {
  std::vector<ColumnValue> made;
  const Tables& tables = fData->GetTables();
  for (const ValueItem& item : values) {
    ColumnValue value;
    // The column is dereferenced without a test, so each item of the list must have one.
    value.column = MakeColumnReference(*item.column);
    // A column that names no table belongs to the first table of the action. This has to precede
    // MakeColumnValue, which passes the table name on when it binds.
    if (value.column.table.empty() && !tables.empty()) {
      const TableReference first = ParseTableText(tables.front());
      value.column.schema = first.schema;
      value.column.table = first.table;
    }
    const DataDictionary& dictionary = fData->GetDataDictionary();
    // Looked up first under the table the item itself writes, then under the first table, so items
    // without a table still find their data type. With no entry at all the type is -1.
    const DataDictionary::Column* found = LookUpDictionaryColumn(dictionary, item.column->table, item.column->column);
    if (found == nullptr && !tables.empty())
      found = LookUpDictionaryColumn(dictionary, tables.front(), item.column->column);
    // Decides how MakeColumnIdentifier prints the name: as a regular identifier when set,
    // delimited otherwise.
    value.regular = found != nullptr && found->dataType == static_cast<int32_t>(MakeTypeCode("!CST"));
    value.value = MakeColumnValue(item, value.column, found);
    made.push_back(std::move(value));
  }
  return made;
}

// ---- values ----

std::string DataAction::Generator::EvaluateValue(const std::string& text) const {
  if (text.empty() || !sql::HoldsMetaTag(text)) return text;
  // Values are bound, never pasted into the statement, so tag results are
  // taken as they are rather than escaped for SQL.
  ZoText copy(text.c_str(), text.size());
  SubstituteMetaTags(fRequest, copy);
  // Built with its size, so a NUL character inside the result does not cut the text short.
  return std::string(copy.GetTextEx(), copy.GetUsableDataSize());
}

DataAction::Generator::ValueText DataAction::Generator::MakeValueText(const ValueOptions& options) const {
  ValueText value;
  // The text is still the file's, metatags included; the callers evaluate it when they need to.
  // The three switches, in contrast, are evaluated here, and anything but "true" leaves a flag
  // off.
  value.text = options.value;
  if (IsTrueText(EvaluateValue(options.includeIfEmpty))) value.flags |= ValueText::kIncludeIfEmpty;
  if (IsTrueText(EvaluateValue(options.nullValue))) value.flags |= ValueText::kNullValue;
  if (IsTrueText(EvaluateValue(options.quoteValue))) value.flags |= ValueText::kQuote;
  return value;
}

DataAction::Generator::ValueText DataAction::Generator::BindRequestValue(const std::string& text, uint32_t flags,
                                                                         int32_t dataType, bool asText, bool criterion,
                                                                         const std::string& table,
                                                                         const std::string& column) {
  ValueText value;
  value.flags = flags;
  value.text = text;
  // Comes before both the binding and the number check below, so that both see the converted text.
  if (IsNumberType(dataType)) sql::ConvertDecimal(fRequest, value.text);
  std::string marker;
  if (sql::BindRequestValue(fConnection, fRequest, value.text, dataType, asText, criterion, ZoText(table.c_str()),
                            ZoText(column.c_str()), marker)) {
    // The marker takes the place of the value, which from here on travels with the request and not
    // in the statement.
    value.text = marker;
    value.flags |= ValueText::kBound;
    return value;
  }
  // A value the connection does not take goes in only as an exact number.
  if (!IsExactNumericLiteral(value.text)) {
    throw new ExError("a value for column \"%s\" could not be bound and is not a number", column.c_str());
  }
  return value;
}

DataAction::Generator::ValueText DataAction::Generator::MakeCriterionValue(const CriteriaItem& item,
                                                                           const Criterion& criterion) {
  ValueText value = MakeValueText(item.options);
  const std::string& raw = item.options.value;
  const bool fromRequest = sql::HoldsMetaTag(raw) && !IsQuoted(raw);
  const int32_t type = criterion.dataType;
  // A single value is left unbound here. MakePredicate may still drop the criterion, and a value
  // bound for a dropped criterion would have no marker in the statement.
  if (!IsInOperator(criterion.op)) {
    if (fromRequest) {
      // Bound when the predicate is made, so that markers and bound values
      // keep the statement's order.
      value.text = EvaluateValue(raw);
      value.flags |= ValueText::kFromRequest;
    } else if (!IsQuoted(raw) && IsNumberType(type)) {
      // A number written in the file gets the same decimal conversion as one from the request. A
      // quoted one is a text and is left alone.
      sql::ConvertDecimal(fRequest, value.text);
    }
    return value;
  }
  // IN and NOT IN: the file's own list stays as written; a list from the
  // request is split, and every item bound.
  if (!fromRequest) {
    // Keeps the list from being printed as IN (), which is not valid SQL.
    if (value.IsEmpty()) value.text = "''";
    value.flags |= ValueText::kVerbatim;
    return value;
  }
  // Evaluated once, before the split: one metatag may give several items.
  const std::string listed = EvaluateValue(raw);
  std::vector<std::string> items;
  std::vector<bool> quotedItems;
  bool fromArray = false;
  VariableStoreService* service = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
  // A reference has one character in front of "@__REF", hence the comparison from index 1, and at
  // least one behind it, hence more than 7 characters. Shorter texts are ordinary lists.
  if (service != nullptr && listed.size() > 7 && listed.compare(1, 6, "@__REF") == 0) {
    variable::HeldVariable found(service->ResolveReference(ZoText(listed.c_str()), fRequest));
    // When the reference leads to something other than an array, or to nothing, fromArray stays
    // false and the text is split like any list.
    if (const auto* array = dynamic_cast<const variable::Array*>(found.get())) {
      fromArray = true;
      // Rows and columns count from 1. The cells are taken row by row, so 2 rows of 3 columns give
      // six items.
      for (size_t row = 1; row <= array->GetRows(); ++row) {
        for (size_t col = 1; col <= array->GetColumns(); ++col) {
          ZoText cell;
          array->GetCellText(row, col, cell);
          items.emplace_back(cell.GetTextEx(), cell.GetUsableDataSize());
          // Kept in step with items, one entry for each, because the loop below reads both with
          // the same index. Array cells carry no quotes of their own.
          quotedItems.push_back(false);
        }
      }
    }
  }
  if (!fromArray) {
    for (std::string& item : sql::SplitList(listed)) {
      // Unquote takes the quotes off the item in place. That they were there must be remembered,
      // since it asks for the item to be bound as text even in a column of another type.
      const bool quoted = sql::Unquote(item);
      items.push_back(std::move(item));
      quotedItems.push_back(quoted);
    }
  }
  // Bound when the predicate is made, in the statement's order.
  for (size_t i = 0; i < items.size(); ++i) {
    ValueText item;
    item.text = items[i];
    // An empty item is written as '' and uses no marker; the others wait for MakePredicate with
    // kFromRequest set.
    if (item.text.empty()) {
      item.text = "''";
      item.flags = ValueText::kVerbatim;
    } else {
      item.flags = ValueText::kFromRequest | (quotedItems[i] ? ValueText::kQuote : 0);
    }
    value.items.push_back(std::move(item));
  }
  // Text '' without items still counts as empty in IsEmpty, so MakePredicate drops the criterion
  // unless kIncludeIfEmpty is set.
  if (value.items.empty()) value.text = "''";
  value.flags |= ValueText::kVerbatim;
  return value;
}

DataAction::Generator::ValueText DataAction::Generator::MakeColumnValue(
    const ValueItem& item, const ColumnReference& column, const DataDictionary::Column* dictionaryColumn) {
  ValueText value = MakeValueText(item.options);
  const std::string& raw = item.options.value;
  const bool quoted = IsQuoted(raw);
  const bool fromRequest = sql::HoldsMetaTag(raw) && !quoted;
  const int32_t type = dictionaryColumn != nullptr ? dictionaryColumn->dataType : -1;
  if (fromRequest) value.text = EvaluateValue(raw);
  // NULL is decided before anything is bound, so that no bound value is
  // left without its marker.
  if (value.Has(ValueText::kNullValue) || (value.text.empty() && !IsCharacterType(type))) {
    // An empty value for a number, a date or an unknown type ends here: the column is set to NULL.
    // The flags are replaced, not added to, so that kQuote cannot turn NULL into a text.
    value.text = "NULL";
    value.flags = ValueText::kVerbatim;
    return value;
  }
  // Just character columns get this far with an empty text, because the test above has taken the
  // other types. They store an empty string, not NULL.
  if (value.text.empty()) {
    value.text = "''";
    value.flags |= ValueText::kVerbatim;
    return value;
  }
  if (fromRequest) {
    // Unlike a criterion's value, this one is bound at once. The markers thus follow the value
    // list, and the list must be made before the predicates of any condition that comes later in
    // the statement.
    return BindRequestValue(value.text, value.flags, type, value.Has(ValueText::kQuote) || IsCharacterType(type), false,
                            column.table, column.column);
  }
  // The file's own text: its SQL, a date or time in the connection's form,
  // quoted when it asks for it.
  if (!quoted && MakeDateTimeLiteral(value, type)) return value;
  // With kQuote, NOW() is stored as the text 'NOW()'; without it, the line below lets it through
  // as SQL.
  if (value.Has(ValueText::kQuote)) value.text = QuoteText(value.text);
  value.flags |= ValueText::kVerbatim;
  return value;
}

// ---- constructs ----

std::shared_ptr<Identifier> DataAction::Generator::MakeName(const std::string& name) {
  if (IsRegularIdentifier(name)) return std::make_shared<RegularIdentifier>(name);
  // A name the file delimited keeps its text; any other is delimited whole.
  if (name.size() >= 2 && ((name[0] == '"' && name.back() == '"') || (name[0] == '`' && name.back() == '`') ||
                           (name[0] == '[' && name.back() == ']'))) {
    // The file's delimiters come off because the dialect puts on its own: [Order Id] and "Order
    // Id" both become the identifier Order Id. The length test keeps a lone delimiter from being
    // cut.
    return std::make_shared<DelimitedIdentifier>(name.substr(1, name.size() - 2));
  }
  return std::make_shared<DelimitedIdentifier>(name);
}

std::shared_ptr<IdentifierChain> DataAction::Generator::MakeIdentifierChain(const ColumnReference& column) const {
  // Null stands for a column without a name; callers have to test for it.
  if (column.column.empty()) return nullptr;
  IdentifierChain::Elements names;
  // The alias replaces schema and table together, since SQL no longer accepts a table's own name
  // once FROM gives it a correlation name.
  if (!column.alias.empty()) {
    names.push_back(std::make_shared<RegularIdentifier>(column.alias));
  } else if (!column.table.empty()) {
    if (!column.schema.empty()) names.push_back(MakeName(column.schema));
    names.push_back(MakeName(column.table));
  }
  if (column.form == ColumnForm::kDelimited) {
    // Bypasses MakeName, which would strip delimiters: a request name [x] keeps its brackets as
    // part of the name.
    names.push_back(std::make_shared<DelimitedIdentifier>(column.column));
  } else {
    names.push_back(MakeName(column.column));
  }
  return std::make_shared<IdentifierChain>(names);
}

std::shared_ptr<ValueExpression> DataAction::Generator::MakeColumnValueExpression(const ColumnReference& column) const {
  // Both ways out make a ReferenceValueExpression. MakePredicate casts to that type without a
  // check for LIKE, so a different type here would break it.
  if (column.form == ColumnForm::kExpression) {
    return std::make_shared<ReferenceValueExpression>(fFactory.MakeVerbatimValueExpression(column.column));
  }
  std::shared_ptr<IdentifierChain> chain = MakeIdentifierChain(column);
  if (chain == nullptr) return nullptr;
  return std::make_shared<ReferenceValueExpression>(fFactory.MakeColumnValueExpression(*chain));
}

DerivedColumn DataAction::Generator::MakeSelectColumn(const ColumnReference& column) const {
  std::shared_ptr<ValueExpression> value = MakeColumnValueExpression(column);
  if (value == nullptr) throw new ExError("empty column name");
  if (column.columnAlias.empty()) return DerivedColumn(*value);
  return DerivedColumn(*value, fFactory.MakeAsClause(column.columnAlias));
}

std::shared_ptr<Identifier> DataAction::Generator::MakeColumnIdentifier(const ColumnValue& value) {
  // Uses the column part alone, without table or alias. The flag was set from the dictionary in
  // MakeColumnValues.
  if (value.regular) return std::make_shared<RegularIdentifier>(value.column.column);
  return std::make_shared<DelimitedIdentifier>(value.column.column);
}

std::shared_ptr<ValueExpression> DataAction::Generator::MakeValueExpression(const ValueText& value) {
  ConstructFactory factory;
  if (value.Finished())
    return std::make_shared<ReferenceValueExpression>(factory.MakeVerbatimValueExpression(value.text));
  // Neither bound nor finished: only an exact number passes.
  return std::make_shared<NumericValueExpression::FromTerm>(
      factory.MakeNumericValueExpression(ExactNumericLiteral(value.text)));
}

RowValueExpression::FromRowValueSpecialCase DataAction::Generator::MakeValueRow(const ValueText& value) {
  return ConstructFactory().MakeRowValueExpression(*MakeValueExpression(value));
}

// Null means that the criterion adds no condition. Making a predicate also binds its value, so
// call this once for each criterion and in the order of the statement; a second call would bind
// the value again.
std::shared_ptr<Predicate> DataAction::Generator::MakePredicate(const Criterion& criterion) {
  if (criterion.column == nullptr) return nullptr;
  std::shared_ptr<ValueExpression> columnValue = MakeColumnValueExpression(*criterion.column);
  if (columnValue == nullptr) return nullptr;
  const auto row = fFactory.MakeRowValueExpression(*columnValue);
  const TypeCode op = criterion.op;
  const ValueText& value = criterion.value;
  // Taken before anything is bound, while the text is still the value and not a marker.
  const bool empty = value.IsEmpty();
  bool isNull = value.Has(ValueText::kNullValue);
  if (empty) {
    // An empty value drops its criterion unless the file asks to include it. The null operators
    // stay, as they use no value.
    if (!value.Has(ValueText::kIncludeIfEmpty) && !IsNullOperator(op)) return nullptr;
    // An included empty value asks for null in a number, date or unknown column; in a character
    // column it is compared with ''.
    if (!isNull) isNull = !IsCharacterType(criterion.dataType);
  }
  if (isNull || IsNullOperator(op)) {
    // "Not equal" with a null value becomes IS NOT NULL, and "equal" becomes IS NULL, because a
    // comparison with NULL is true for no row.
    const bool negated = op == kOperatorNotEqual || op == kOperatorNotNull;
    return std::make_shared<NullPredicate>(fFactory.MakeNullPredicate(negated, row));
  }
  const std::string& table = criterion.column->table;
  const std::string& column = criterion.column->column;
  if (IsLikeOperator(op)) {
    // The wildcards are joined to the value itself. Added to a marker or to finished SQL, they
    // would change the statement instead of the pattern.
    if (value.Finished()) throw new ExError("a LIKE pattern needs a plain value");
    // Where LIKE reads a backslash as its escape character, a backslash of
    // the value stands for itself.
    std::string text = value.text;
    if (LikeEscapesWithBackslash()) {
      text.clear();
      // The value a\b becomes a\\b, which LIKE then reads as one backslash.
      for (const char c : value.text) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // For the value smi the patterns are %smi%, smi% and %smi.
    const std::string pattern = op == kOperatorContains     ? "%" + text + "%"
                                : op == kOperatorStartsWith ? text + "%"
                                                            : "%" + text;
    const auto* primary = static_cast<const ReferenceValueExpression*>(columnValue.get());
    std::string marker;
    // The flag is tested first, so a pattern from the file is not bound. The pattern is bound as
    // text whatever the column's type, since its wildcards make it no number or date. If the
    // connection does not take it, the literal below is used.
    if (value.Has(ValueText::kFromRequest) &&
        sql::BindRequestValue(fConnection, fRequest, pattern, static_cast<int32_t>(data_source::kColumnVarChar), true,
                              true, ZoText(table.c_str()), ZoText(column.c_str()), marker)) {
      const ReferenceValueExpression placeholder = fFactory.MakeVerbatimValueExpression(marker);
      return std::make_shared<CharacterLikePredicate>(*primary->GetPrimary(), *placeholder.GetPrimary());
    }
    // The dialect writes the pattern as a character string literal.
    const ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary literal{
        NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification{
            UnsignedLiteral::FromGeneralLiteral{CharacterStringLiteral{pattern}}}};
    return std::make_shared<CharacterLikePredicate>(*primary->GetPrimary(), literal);
  }
  // Something that is no column gives a value no column's affinity (SQLite).
  const bool namesColumn = criterion.column->form != ColumnForm::kExpression;
  auto asNumber = [&](const std::string& text) {
    return sql::ComparesAsNumber(fConnection, fRequest, namesColumn, criterion.dataType, text);
  };
  if (IsInOperator(op)) {
    InValueList::Elements rows;
    // No items means a list written in the file, or ''. Its whole text, such as 1, 2, 3, stands
    // between the parentheses as one finished piece.
    if (value.items.empty()) {
      rows.push_back(std::make_shared<RowValueExpression::FromRowValueSpecialCase>(MakeValueRow(value)));
    } else {
      const bool asText = value.Has(ValueText::kQuote) || IsCharacterType(criterion.dataType);
      // Each item is copied because the criterion is const and binding replaces the text with a
      // marker.
      for (ValueText item : value.items) {
        if (item.Has(ValueText::kFromRequest)) {
          // Decided on the value itself, before the next line replaces it with its marker. A
          // number is bound as a number even when the item or column asks for text.
          const bool number = asNumber(item.text);
          item = BindRequestValue(item.text, 0, criterion.dataType, (asText || item.Has(ValueText::kQuote)) && !number,
                                  true, table, column);
          // An unbound item is already a numeric literal and needs no numeric marker.
          if (number && item.Has(ValueText::kBound)) item.text = sql::NumericMarker(item.text);
        }
        rows.push_back(std::make_shared<RowValueExpression::FromRowValueSpecialCase>(MakeValueRow(item)));
      }
    }
    return std::make_shared<InPredicate>(row, op == kOperatorNotIn,
                                         InPredicateValue::FromInValueList(InValueList(rows)));
  }
  ValueText operand = value;
  // Reached with an empty value just for an included criterion on a character column, which is
  // compared with ''.
  if (empty) {
    operand.text = "''";
    operand.flags |= ValueText::kVerbatim;
  } else if (operand.Has(ValueText::kFromRequest)) {
    const bool number = asNumber(value.text);
    operand = BindRequestValue(value.text, value.flags, criterion.dataType,
                               (value.Has(ValueText::kQuote) || IsCharacterType(criterion.dataType)) && !number, true,
                               table, column);
    // Only a marker is wrapped; a value that went in as an exact number is a number already.
    if (number && operand.Has(ValueText::kBound)) operand.text = sql::NumericMarker(operand.text);
  } else if (!operand.Finished() && (IsQuoted(operand.text) || !MakeDateTimeLiteral(operand, criterion.dataType))) {
    // The file's own SQL, quoted when it asks for it unless it must stay a
    // number.
    if (operand.Has(ValueText::kQuote)) {
      if (!IsQuoted(operand.text) && asNumber(operand.text)) {
        // The decimals are converted before the text is wrapped, while it is still a plain number.
        sql::ConvertDecimal(fRequest, operand.text);
        operand.text = sql::NumericMarker(operand.text);
      } else {
        operand.text = QuoteText(operand.text);
      }
    }
    // Without quoting, the file's text is printed as SQL, so a criterion may compare with
    // CURRENT_DATE or another column.
    operand.flags |= ValueText::kVerbatim;
  }
  return std::make_shared<ComparisonPredicate>(row, ComparisonOperator(op), MakeValueRow(operand));
}

std::shared_ptr<BooleanValueExpression> DataAction::Generator::BuildSearchCondition(
    const std::vector<Criterion>& criteria) {
  // Works in three steps: the criteria become a list of tokens with parentheses, the list is put
  // into postfix order, and a stack turns that into the tree. Null, here and at the end, means
  // that there is no condition at all.
  if (criteria.empty()) return nullptr;
  // The conjunction of a lone criterion is ignored, as there is nothing to join it to.
  if (criteria.size() == 1) {
    std::shared_ptr<Predicate> predicate = MakePredicate(criteria.front());
    if (predicate == nullptr) return nullptr;
    return std::make_shared<BooleanValueExpression::FromBooleanTerm>(fFactory.MakeBooleanValueExpression(*predicate));
  }
  enum class Kind { kOpen, kClose, kAnd, kOr, kOperand };
  struct Token {
    Kind kind;
    std::shared_ptr<Predicate> predicate;
  };
  auto conjunctionToken = [](TypeCode conjunction) {
    // Any conjunction other than OR joins with AND.
    return Token{conjunction == kConjunctionOr ? Kind::kOr : Kind::kAnd, nullptr};
  };
  std::vector<Token> tokens{{Kind::kOpen, nullptr}};
  for (size_t i = 0; i < criteria.size(); ++i) {
    const Criterion& criterion = criteria[i];
    // The first criterion's conjunction is ignored, since nothing stands before it.
    if (criterion.conjunction != kConjunctionNone && i > 0) {
      if (criterion.column == nullptr) {
        // A separator ends one group and opens the next: A AND B, separator OR, C gives (A AND B)
        // OR (C). The criterion right behind a separator must have no conjunction, or an operator
        // lacks its operand and the build throws.
        tokens.push_back({Kind::kClose, nullptr});
        tokens.push_back(conjunctionToken(criterion.conjunction));
        tokens.push_back({Kind::kOpen, nullptr});
      } else {
        tokens.push_back(conjunctionToken(criterion.conjunction));
        // A dropped criterion still becomes an operand, with a null predicate, so that its
        // operator finds two operands later.
        tokens.push_back({Kind::kOperand, MakePredicate(criterion)});
      }
    } else {
      if (criterion.column == nullptr) throw new ExError("CriteriaItem missing column reference");
      // Meant for the first criterion of a group. Elsewhere a missing conjunction leaves two
      // operands without an operator, and the check at the end throws.
      tokens.push_back({Kind::kOperand, MakePredicate(criterion)});
    }
  }
  tokens.push_back({Kind::kClose, nullptr});

  // Postfix order: AND binds tighter than OR, equal operators group from
  // the left.
  std::vector<Token> postfix;
  std::vector<Kind> operators;
  for (Token& token : tokens) {
    switch (token.kind) {
      case Kind::kOpen:
        operators.push_back(Kind::kOpen);
        break;
      case Kind::kClose:
        // Writes out the operators of the group that ends here; the opening parenthesis that stops
        // the loop is then dropped.
        while (!operators.empty() && operators.back() != Kind::kOpen) {
          postfix.push_back({operators.back(), nullptr});
          operators.pop_back();
        }
        if (!operators.empty()) operators.pop_back();
        break;
      case Kind::kAnd:
      case Kind::kOr:
        // A waiting AND goes out before either operator, a waiting OR only before another OR. So A
        // OR B AND C becomes A B C AND OR, and A AND B OR C becomes A B AND C OR.
        while (!operators.empty() && operators.back() != Kind::kOpen &&
               (operators.back() == token.kind || operators.back() == Kind::kAnd)) {
          postfix.push_back({operators.back(), nullptr});
          operators.pop_back();
        }
        operators.push_back(token.kind);
        break;
      case Kind::kOperand:
        postfix.push_back(std::move(token));
        break;
    }
  }
  while (!operators.empty()) {
    if (operators.back() != Kind::kOpen) postfix.push_back({operators.back(), nullptr});
    operators.pop_back();
  }

  std::vector<std::shared_ptr<BooleanValueExpression>> stack;
  for (const Token& token : postfix) {
    if (token.kind == Kind::kOperand) {
      stack.push_back(token.predicate == nullptr ? nullptr
                                                 : std::make_shared<BooleanValueExpression::FromBooleanTerm>(
                                                       fFactory.MakeBooleanValueExpression(*token.predicate)));
      continue;
    }
    if (stack.size() < 2) throw new ExError("error building WHERE clause");
    // The right operand was pushed last and so comes off first. Swapping the two would reverse the
    // printed order, and the markers would no longer match the order in which the values were
    // bound.
    std::shared_ptr<BooleanValueExpression> right = stack.back();
    stack.pop_back();
    std::shared_ptr<BooleanValueExpression> left = stack.back();
    stack.pop_back();
    if (left != nullptr && right != nullptr) {
      if (token.kind == Kind::kAnd) {
        stack.push_back(std::make_shared<BooleanValueExpression::FromBooleanTerm>(
            BooleanTerm::And(BooleanTerm::FromBooleanFactor(Parenthesized(*left)), Parenthesized(*right))));
      } else {
        stack.push_back(
            std::make_shared<BooleanValueExpression::Or>(*left, BooleanTerm::FromBooleanFactor(Parenthesized(*right))));
      }
    } else {
      // When one side was dropped, the other stands alone and the operator disappears: A AND
      // (nothing) is A. When both were dropped, the null is passed up.
      stack.push_back(left != nullptr ? left : right);
    }
  }
  if (stack.size() != 1) throw new ExError("error building boolean value expression");
  return stack.front();
}

LocalOrSchemaQualifiedName DataAction::Generator::MakeTableName(const TableReference& table) {
  if (table.schema.empty()) return LocalOrSchemaQualifiedName(*MakeName(table.table));
  return LocalOrSchemaQualifiedName(SchemaName(*MakeName(table.schema)), *MakeName(table.table));
}

cppq::sql99::TableReference::FromTablePrimary DataAction::Generator::MakeFromTableReference(
    const TableReference& table) {
  return ConstructFactory().MakeTableReference(MakeTableName(table), table.alias);
}

std::shared_ptr<TableReferenceList> DataAction::Generator::BuildFromList(const std::vector<TableReference>& tables,
                                                                         const AliasTable& aliases) {
  if (tables.empty()) return nullptr;
  // Aliases are taken from a copy, so the caller's table stays complete for the columns that are
  // looked up with FindAlias.
  AliasTable working(aliases);
  TableReferenceList::Elements references;
  for (TableReference table : tables) {
    // A table without an entry keeps the alias it came with. As each entry is used up, a table
    // listed twice gets its alias for the first listing.
    TakeAlias(working, table, table.alias);
    references.push_back(
        std::make_shared<cppq::sql99::TableReference::FromTablePrimary>(MakeFromTableReference(table)));
  }
  return std::make_shared<TableReferenceList>(references);
}

// ---- aliases ----

bool DataAction::Generator::SameTable(const TableReference& a, const TableReference& b) {
  // A missing schema matches any schema, so orders equals owner.orders. Names and aliases are
  // compared with their case.
  return a.alias == b.alias && a.table == b.table && (a.schema.empty() || b.schema.empty() || a.schema == b.schema);
}

void DataAction::Generator::AssignAlias(AliasTable& aliases, const TableReference& table) {
  if (table.table.empty()) return;
  for (AliasEntry& entry : aliases) {
    if (entry.table.table != table.table) continue;
    // A name without a schema is covered by the entry that is already there.
    if (table.schema.empty()) return;
    if (entry.table.schema.empty()) {
      // The entry learns the schema and keeps its alias. The order by length still holds, because
      // the table name is the same.
      entry.table = table;
      return;
    }
    if (entry.table.schema == table.schema) return;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  char letter = 'A';
  for (const char c : table.table) {
    // std::strchr also finds the closing NUL of the letters, so a NUL in the name must be ruled
    // out separately. A name without an ASCII letter uses A.
    if (std::strchr(kLetters, c) != nullptr && c != '\0') {
      letter = c;
      break;
    }
  }
  // The number makes aliases differ when the letters do not: orders and owners become o1 and o2.
  // It comes from the table's size, so assign every alias before TakeAlias removes entries, or a
  // number may come up again.
  AliasEntry entry{table, std::string(1, letter) + std::to_string(aliases.size() + 1)};
  entry.table.alias.clear();
  // Finds the first entry with a shorter name, so the new one goes behind those of equal length: 6
  // letters put into lengths 8, 6, 4 land just before the 4.
  auto at = std::find_if(aliases.begin(), aliases.end(),
                         [&](const AliasEntry& other) { return other.table.table.size() < table.table.size(); });
  aliases.insert(at, std::move(entry));
}

bool DataAction::Generator::TakeAlias(AliasTable& aliases, const TableReference& table, std::string& alias) {
  for (auto entry = aliases.begin(); entry != aliases.end(); ++entry) {
    if (entry->table.table == table.table &&
        (entry->table.schema.empty() || table.schema.empty() || entry->table.schema == table.schema)) {
      alias = entry->alias;
      // Erasing invalidates the iterator, so the alias is copied before and the loop is left at
      // once. When nothing matches, alias keeps its old text.
      aliases.erase(entry);
      return true;
    }
  }
  return false;
}

bool DataAction::Generator::FindAlias(const AliasTable& aliases, const TableReference& table, std::string& alias) {
  for (const AliasEntry& entry : aliases) {
    // The same match as in TakeAlias; the two must agree, or a column would be printed with
    // another alias than its table has in FROM. A table without a schema takes the first entry of
    // its name.
    if (entry.table.table == table.table &&
        (entry.table.schema.empty() || table.schema.empty() || entry.table.schema == table.schema)) {
      alias = entry.alias;
      return true;
    }
  }
  return false;
}

void DataAction::Generator::QualifyColumn(ColumnReference& column, const std::vector<TableReference>& tables) {
  if (!column.schema.empty()) return;
  for (const TableReference& table : tables) {
    // The first listed table of that name which has a schema decides: with owner.orders in the
    // list, a column of orders becomes one of owner.orders. A column without a table finds no
    // match and stays as it is.
    if (!table.schema.empty() && table.table == column.table) {
      column.schema = table.schema;
      return;
    }
  }
}

void DataAction::Generator::RemoveTableReferences(std::vector<TableReference>& list,
                                                  const std::vector<TableReference>& other) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const TableReference& entry) {
                              // Uses SameTable, so an entry orders is also removed when the other
                              // list holds owner.orders, provided their aliases are equal. The
                              // remaining entries keep their order.
                              return std::any_of(other.begin(), other.end(),
                                                 [&](const TableReference& o) { return SameTable(entry, o); });
                            }),
             list.end());
}

}  // namespace quorvel::zaf::actions
