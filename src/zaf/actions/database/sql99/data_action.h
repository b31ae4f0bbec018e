#pragma once
// The base of the data actions that build their statements as SQL construct
// trees (search, insert, update and delete when ANSI99SQL is "true"): the
// records read from the action element (data dictionary, tables, criteria,
// value lists), shared by every copy of a specification, and the generator
// that turns them into constructs, prints them in the connection's dialect
// and runs the text.
//
// Whatever comes from the request stays data: values are bound as
// parameters (IN lists item by item); a value that cannot be bound goes into
// the statement only as an exact number, and anything else is refused.
// Column names that metatags give are taken when the data dictionary or the
// file's columns know them, and are otherwise one delimited identifier.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cppq/sql99/sql99.h"
#include "zaf/actions/database/data_source_action.h"

namespace quorvel::zaf::actions {

class DataAction {
 public:
  // ---- records read from the file ----

  // Table (possibly owner "." table), alias, column.
  struct ColumnReference {
    std::string table;
    std::string alias;
    std::string column;
    bool operator==(const ColumnReference& other) const {
      return table == other.table && alias == other.alias && column == other.column;
    }
  };

  struct DataDictionary {
    struct Column {
      ColumnReference reference;
      int32_t dataType = -1;
      int32_t columnType = 0;
    };
    std::vector<Column> columns;
  };

  using Tables = std::vector<std::string>;

  // Texts as read; the first three are switches evaluated per request.
  struct ValueOptions {
    std::string includeIfEmpty;
    std::string nullValue;
    std::string quoteValue;
    std::string value;
    bool operator==(const ValueOptions& other) const {
      return includeIfEmpty == other.includeIfEmpty && nullValue == other.nullValue && quoteValue == other.quoteValue &&
             value == other.value;
    }
  };

  struct CriteriaItem {
    // Empty for a group separator.
    std::shared_ptr<const ColumnReference> column;
    // Points into the specification's dictionary (sharing its ownership).
    std::shared_ptr<const DataDictionary::Column> dictionaryColumn;
    std::string conjunction;
    std::string op;
    ValueOptions options;
  };
  using Criteria = std::vector<CriteriaItem>;

  struct ValueItem {
    std::shared_ptr<const ColumnReference> column;
    ValueOptions options;
  };
  using ValueList = std::vector<ValueItem>;

  // ---- record readers (null elements give empty records) ----

  static ColumnReference ReadColumnReference(xml::dom1::Element* element);
  static DataDictionary::Column ReadDictionaryColumn(xml::dom1::Element* element);
  static std::shared_ptr<const DataDictionary> ReadDataDictionary(xml::dom1::Element* element);
  static std::shared_ptr<const Tables> ReadTables(xml::dom1::Element* element);
  static ValueOptions ReadValueOptions(xml::dom1::Element* element);
  static CriteriaItem ReadCriteriaItem(xml::dom1::Element* element,
                                       const std::shared_ptr<const DataDictionary>& dictionary);
  static std::shared_ptr<const Criteria> ReadCriteria(xml::dom1::Element* element,
                                                      const std::shared_ptr<const DataDictionary>& dictionary);
  static ValueItem ReadValueItem(xml::dom1::Element* element);
  static std::shared_ptr<const ValueList> ReadValueList(xml::dom1::Element* element);
  static const DataDictionary::Column* LookUpDictionaryColumn(const DataDictionary& dictionary,
                                                              const std::string& table, const std::string& column);
  // "true" in any case.
  static bool IsTrueText(const std::string& text);
  static bool SameCriteria(const Criteria& a, const Criteria& b);
  static bool SameValueList(const ValueList& a, const ValueList& b);

  class Specification : public DataSourceAction::Specification {
   public:
    Specification();
    // Shares the dictionary and the tables, so that a copy runs like the
    // original.
    Specification(const Specification& other) = default;

    bool Equals(const Action::Specification& other) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const DataDictionary& GetDataDictionary() const { return *fDictionary; }
    const std::shared_ptr<const DataDictionary>& GetDataDictionaryPointer() const { return fDictionary; }
    const Tables& GetTables() const { return *fTables; }

   protected:
    // "<label>" and ": <host>".
    void MakeLogLabel(const char* label, ZoText& prefix, ZoText& detail) const;

    std::shared_ptr<const DataDictionary> fDictionary;
    std::shared_ptr<const Tables> fTables;
  };

  // ---- the generator ----

  class Generator : public DataSourceAction::Generator {
   public:
    struct TableReference {
      std::string alias;  // correlation name
      std::string schema;
      std::string table;
    };
    // How the column part is printed.
    enum class ColumnForm {
      kName,        // a name of the file: regular when it is one, else delimited
      kDelimited,   // a name from the request that nothing in the file knows
      kExpression,  // the file's own expression (COUNT(*)): finished SQL
    };
    struct ColumnReference : TableReference {
      std::string columnAlias;
      std::string column;
      ColumnForm form = ColumnForm::kName;
    };

    // One SQL value: flags and text; an IN list holds its items.
    struct ValueText {
      enum : uint32_t { kBound = 1, kIncludeIfEmpty = 2, kNullValue = 4, kVerbatim = 8, kQuote = 16 };
      // The text came from the request: it is bound when its predicate is
      // made, so that bound values follow the markers' order.
      static constexpr uint32_t kFromRequest = 32;
      uint32_t flags = 0;
      std::string text;
      std::vector<ValueText> items;  // IN lists split from the request
      bool Finished() const { return (flags & (kBound | kVerbatim)) != 0; }
      bool Has(uint32_t flag) const { return (flags & flag) != 0; }
      bool IsEmpty() const { return items.empty() && (text.empty() || text == "''" || text == "\"\""); }
    };

    struct Criterion {
      std::shared_ptr<const ColumnReference> column;
      TypeCode conjunction = 0;
      int32_t dataType = -1;
      TypeCode op = 0;
      ValueText value;
    };

    struct ColumnValue {
      bool regular = false;
      ColumnReference column;
      ValueText value;
    };

    // Entries sorted by decreasing table-name length, equal lengths in the
    // order they came.
    struct AliasEntry {
      TableReference table;
      std::string alias;
    };
    using AliasTable = std::vector<AliasEntry>;

    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);

    // Empties the statement and the connection's fresh-parameter mark.
    void Prepare() override;
    // Bound values and the statement to the request, then the statement.
    int Execute() override;

   protected:
    // Whether a column name that metatags gave is one the file knows (the
    // data dictionary's, as a column or table "." column, any case).
    virtual bool KnowsColumnName(const std::string& name) const;

    // A date, time or timestamp column's value as the connection's literal,
    // read with the request's format; false (value unchanged) for other
    // types or a text the format does not read.
    bool MakeDateTimeLiteral(ValueText& value, int32_t dataType) const;
    // Whether the DBMS's LIKE takes a backslash as its escape character
    // (MySQL, MariaDB, PostgreSQL).
    bool LikeEscapesWithBackslash() const;

    // The statement printed in the connection's dialect.
    std::string PrintStatement(const cppq::sql99::Construct& statement) const;

    // Records.
    static TableReference ParseTableText(const std::string& text);
    std::vector<TableReference> MakeTableReferences(const Tables& tables) const;
    ColumnReference MakeColumnReference(const DataAction::ColumnReference& reference) const;
    std::vector<Criterion> MakeCriteria(const Criteria& criteria);
    std::vector<ColumnValue> MakeColumnValues(const ValueList& values);

    // Values.
    std::string EvaluateValue(const std::string& text) const;
    ValueText MakeValueText(const ValueOptions& options) const;
    ValueText MakeCriterionValue(const CriteriaItem& item, const Criterion& criterion);
    ValueText MakeColumnValue(const ValueItem& item, const ColumnReference& column,
                              const DataDictionary::Column* dictionaryColumn);
    // A value that the request gave, bound (or a checked number).
    ValueText BindRequestValue(const std::string& text, uint32_t flags, int32_t dataType, bool asText, bool criterion,
                               const std::string& table, const std::string& column);

    // Constructs.
    std::shared_ptr<cppq::sql99::IdentifierChain> MakeIdentifierChain(const ColumnReference& column) const;
    // The column as a value: its identifier chain, or the file's expression.
    std::shared_ptr<cppq::sql99::ValueExpression> MakeColumnValueExpression(const ColumnReference& column) const;
    cppq::sql99::DerivedColumn MakeSelectColumn(const ColumnReference& column) const;
    static std::shared_ptr<cppq::sql99::Identifier> MakeName(const std::string& name);
    static std::shared_ptr<cppq::sql99::Identifier> MakeColumnIdentifier(const ColumnValue& value);
    static std::shared_ptr<cppq::sql99::ValueExpression> MakeValueExpression(const ValueText& value);
    static cppq::sql99::RowValueExpression::FromRowValueSpecialCase MakeValueRow(const ValueText& value);
    std::shared_ptr<cppq::sql99::Predicate> MakePredicate(const Criterion& criterion);
    std::shared_ptr<cppq::sql99::BooleanValueExpression> BuildSearchCondition(const std::vector<Criterion>& criteria);
    static cppq::sql99::LocalOrSchemaQualifiedName MakeTableName(const TableReference& table);
    static cppq::sql99::TableReference::FromTablePrimary MakeFromTableReference(const TableReference& table);
    static std::shared_ptr<cppq::sql99::TableReferenceList> BuildFromList(const std::vector<TableReference>& tables,
                                                                          const AliasTable& aliases);

    // Aliases.
    static bool SameTable(const TableReference& a, const TableReference& b);
    static void AssignAlias(AliasTable& aliases, const TableReference& table);
    static bool TakeAlias(AliasTable& aliases, const TableReference& table, std::string& alias);
    // The alias a column qualified by table is printed with (the entry is
    // kept); false when the table has none.
    static bool FindAlias(const AliasTable& aliases, const TableReference& table, std::string& alias);
    static void QualifyColumn(ColumnReference& column, const std::vector<TableReference>& tables);
    static void RemoveTableReferences(std::vector<TableReference>& list, const std::vector<TableReference>& other);

    const Specification* fData;
    cppq::sql99::ConstructFactory fFactory;
  };

  // The statement run by the delete, insert and update generators: the row
  // range reset, then the statement, then the end of the statement (which
  // commits unless a transaction is open).
  class ChangeGenerator : public Generator {
   public:
    using Generator::Generator;
    bool ProducesResults() const override { return false; }
    // The refusal's code when Prepare refused the statement.
    int Execute() override;

   protected:
    // Records -119 with detail and leaves the statement empty: it never runs.
    void Refuse(const char* detail);

   private:
    int fRefusal = 0;
  };
};

}  // namespace quorvel::zaf::actions
