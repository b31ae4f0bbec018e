#pragma once
// The legacy search action and the statement builder that it shares with
// the delete, insert and update actions: tables, a data dictionary of
// column types, selected, ordered and grouped columns, WHERE and HAVING
// criteria, join conditions and the row window, turned into SQL text for
// one request.
//
// Whatever comes from the request stays data: criteria and inserted values
// are bound as parameters (one per cell for IN lists from arrays; LIKE
// patterns with their wildcards escaped), column and table names that
// metatags give are taken only when the file's data dictionary, columns or
// tables know them and are otherwise written as delimited identifiers.
// Only texts that the file itself holds go into the statement as SQL.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zaf/actions/database/data_source_action.h"

namespace quorvel::zaf::actions {

// Data types of the data dictionary, criteria operators and conjunctions.
int32_t ParseColumnType(const char* text);
TypeCode ParseCriteriaOperator(const char* text);
TypeCode ParseConjunction(const char* text);

inline constexpr TypeCode kOperatorEqual = MakeTypeCode("iseq");
inline constexpr TypeCode kOperatorNotEqual = MakeTypeCode("isnt");
inline constexpr TypeCode kOperatorLess = MakeTypeCode("lthn");
inline constexpr TypeCode kOperatorGreater = MakeTypeCode("gthn");
inline constexpr TypeCode kOperatorLessOrEqual = MakeTypeCode("lteq");
inline constexpr TypeCode kOperatorGreaterOrEqual = MakeTypeCode("gteq");
inline constexpr TypeCode kOperatorContains = MakeTypeCode("cont");
inline constexpr TypeCode kOperatorStartsWith = MakeTypeCode("swth");
inline constexpr TypeCode kOperatorEndsWith = MakeTypeCode("ewth");
inline constexpr TypeCode kOperatorIsNull = MakeTypeCode("inul");
inline constexpr TypeCode kOperatorNotNull = MakeTypeCode("nnul");
inline constexpr TypeCode kOperatorIn = MakeTypeCode("isin");
inline constexpr TypeCode kOperatorNotIn = MakeTypeCode("ntin");
inline constexpr TypeCode kJoinEqual = kOperatorEqual;
inline constexpr TypeCode kJoinLeftOuter = MakeTypeCode(" *= ");
inline constexpr TypeCode kJoinRightOuter = MakeTypeCode(" =* ");
inline constexpr TypeCode kConjunctionAnd = MakeTypeCode("and ");
inline constexpr TypeCode kConjunctionOr = MakeTypeCode("or  ");
inline constexpr TypeCode kConjunctionNone = MakeTypeCode("none");

// Records of the search specification; texts hold at most their width less
// one characters.
struct ColumnInfo {
  ZoText column;  // 512
  ZoText table;   // 512
  int32_t dataType = -1;
  int32_t columnType = 0;
  ZoText refColumn;  // 512
  ZoText refTable;   // 512
};
struct SearchColumn {
  ZoText column;  // 512
  ZoText table;   // 512
  ZoText alias;   // 512
};
struct Criterion {
  ZoText conjunction;     // 128
  ZoText op;              // 128
  ZoText column;          // 512
  ZoText table;           // 512
  ZoText value;           // 512
  ZoText nullValue;       // 128
  ZoText includeIfEmpty;  // 128
  ZoText quoteValue;      // 128
};
struct JoinCriterion {
  ZoText firstColumn;   // 512
  ZoText firstTable;    // 512
  ZoText secondColumn;  // 512
  ZoText secondTable;   // 512
  TypeCode joinType = kJoinEqual;
  uint8_t placed = 0;
};
struct OrderColumn {
  ZoText column;     // 512
  ZoText table;      // 512 (owner "." table when an owner is given)
  ZoText ascending;  // 128
};
struct ColumnReference {
  ZoText column;  // 512
  ZoText table;   // 512
};

using CColumnInfoArray = std::vector<ColumnInfo>;
using CSearchColumnArray = std::vector<SearchColumn>;
using CCriteriaArray = std::vector<Criterion>;
using CJoinCriteriaArray = std::vector<JoinCriterion>;
using COrderInfoArray = std::vector<OrderColumn>;
using CColumnReferenceArray = std::vector<ColumnReference>;

class SearchAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeSearch, DataSourceAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    void GetMaxRows(ZoText& out) const override { out = fMaxRows; }
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    void GetTableNames(std::vector<ZoText>& out) const { out = fTables; }
    // The first data-dictionary entry of the column (and of the table when
    // one is given), any case.
    bool FindColumnInfo(const char* table, const char* column, ColumnInfo& out) const;
    // The 1-based position of a selected column, 0 when none (@COLUMN).
    int FindColumnIndex(const char* schema, const char* table, const char* column, const char* name,
                        Request* request) const;

    const std::vector<ZoText>& Tables() const { return fTables; }
    const CColumnInfoArray& ColumnInfos() const { return fColumnInfos; }
    const CSearchColumnArray& SearchColumns() const { return fSearchColumns; }
    const CCriteriaArray& Criteria() const { return fCriteria; }
    const CCriteriaArray& HavingCriteria() const { return fHavingCriteria; }
    const CJoinCriteriaArray& JoinCriteria() const { return fJoinCriteria; }
    const COrderInfoArray& OrderColumns() const { return fOrderColumns; }
    const CColumnReferenceArray& GroupColumns() const { return fGroupColumns; }
    const ZoText& GetStartRow() const { return fStartRow; }
    bool GetTotalRows() const { return fTotalRows; }
    bool GetDistinctRows() const { return fDistinctRows; }

   protected:
    // The search's own reader, which the delete, insert and update readers
    // share; it ends with the data-source part.
    int ReadSearchElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                          xml::dom1::Element* dataSources, const Action::NameMangler& mangler);
    void AppendHostDetail(const char* label, ZoText& prefix, ZoText& detail) const;

   private:
    std::vector<ZoText> fTables;
    CColumnInfoArray fColumnInfos;
    CSearchColumnArray fSearchColumns;
    CCriteriaArray fCriteria;
    CCriteriaArray fHavingCriteria;
    CJoinCriteriaArray fJoinCriteria;
    COrderInfoArray fOrderColumns;
    CColumnReferenceArray fGroupColumns;
    ZoText fMaxRows;
    ZoText fStartRow;
    bool fTotalRows = false;
    bool fDistinctRows = false;
  };

  // The statement builder shared by the select, delete, insert and update
  // generators.
  class Generator : public DataSourceAction::Generator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);

    // The row window, then the statement.
    int Execute() override;
    // A statement the builder refused (a value or name that cannot be made
    // safe) records its error here and does not run.
    int GetRefusal() const { return fRefusal; }

    // Appends the SQL text of a comparison code (join and criteria codes).
    virtual void AppendOperator(std::string& out, TypeCode code) const;
    // The FROM list from the specification's tables.
    virtual void BuildFromList(bool aliases);

   protected:
    struct Alias {
      std::string table;
      std::string alias;
      std::string qualified;
    };
    // A column or table text after substitution, made safe: as it is when
    // the file wrote it or the file knows it, else a delimited identifier.
    std::string ResolveName(const ZoText& raw, bool table) const;
    // Registers a table in the FROM list unless it is there already.
    void RegisterTable(bool aliases, const std::string& name, const std::string& qualified);
    // Appends "<alias>." of a registered table.
    void AppendTableQualifier(std::string& out, const std::string& table) const;
    // The column part and table part of a column expression.
    void SplitColumn(const std::string& expression, std::string& column, std::string& table,
                     std::string& qualifier) const;
    // WHERE or HAVING criteria into out ("(...)"); false after a refusal.
    bool BuildCriteria(const CCriteriaArray& criteria, bool aliases, std::string& out);
    // Binds one value as a parameter of the statement and writes its marker;
    // false when the connection refuses it.
    bool BindParameter(std::string& out, const std::string& value, TypeCode type, const ZoText& table,
                       const ZoText& column);
    // Writes a value that the request may have given: bound, or, for a
    // date, time or timestamp column, the connection's literal of it.
    bool WriteValue(std::string& out, const std::string& value, int32_t dataType, bool quoted,
                    const ZoText& table, const ZoText& column);
    // A value as read from the file, substituted; constant is set when the
    // file text held no metatag (it is then the file's own SQL).
    void ProcessValue(const ZoText& raw, int32_t dataType, std::string& value, bool& quoted, bool& constant) const;
    // The number rewritten with the database decimal character when the
    // request's decimal character differs.
    void ConvertDecimal(std::string& value) const;
    void Refuse(int code, const std::string& detail);
    int32_t ColumnType(const std::string& table, const std::string& column) const;

    const Specification* fSearch;
    int32_t fAliasCount = 0;
    std::string fFromList;
    std::string fWhere;
    char fQuote = '\'';
    std::vector<Alias> fAliases;
    int fRefusal = 0;
  };

  // The SELECT statement and its count.
  class SelectGenerator : public Generator {
   public:
    SelectGenerator(Request* request, const Specification* specification, data_source::DataSource* connection);

    void Prepare() override;
    // With total rows the count runs first (its failure does not stop the
    // search), then the search.
    int Execute() override;
    // The position of a column among the search's columns (@COLUMN); -1
    // lets the data source's result answer.
    int FindColumnIndex(const char* qualifier, const char* table, const char* column,
                        const char* name) const override;

    const std::string& GetCountStatement() const { return fCountStatement; }
    // The rows that the count found; -1 without a count or when it failed.
    int32_t GetTotalRowCount() const { return fTotalRowCount; }

   protected:
    virtual void BuildOuterJoins() {}
    virtual void BuildCountStatement();
    // Appends the condition of one join record.
    virtual void AppendJoinCondition(std::string& out, const JoinCriterion& join);
    virtual void AppendJoinOperator(std::string& out, TypeCode code) const { AppendOperator(out, code); }
    void AppendPlainJoin(std::string& out, const JoinCriterion& join) const;
    void AppendOracleJoin(std::string& out, const JoinCriterion& join) const;
    // Runs the outer-join engine over the outer joins into the FROM list;
    // jdbc selects its rules and warning.
    void BuildEngineJoins(bool jdbc);
    void ApplyAliases(std::string& text) const;
    // The count with the values of its own markers: those bound after the
    // WHERE's (the HAVING's) are held back while it runs.
    void RunCount();
    bool IsFileMaker() const;
    // Appends an ORDER BY or GROUP BY column with its table's alias; false
    // when the column is empty.
    bool AppendListedColumn(std::string& list, const ZoText& columnText, const ZoText& tableText);

    std::string fColumns;
    std::string fJoinConditions;
    std::string fOrderBy;
    std::string fGroupBy;
    std::string fHaving;
    std::string fDistinct;
    std::string fCountStatement;
    // The values bound up to the end of the WHERE text: the count's.
    size_t fCountParameters = 0;
    int32_t fTotalRowCount = -1;
  };

  class ODBCSelectGenerator : public SelectGenerator {
   public:
    using SelectGenerator::SelectGenerator;

   protected:
    void BuildOuterJoins() override;
    void AppendJoinCondition(std::string& out, const JoinCriterion& join) override;
    void AppendJoinOperator(std::string& out, TypeCode code) const override;
  };

  class JDBCSelectGenerator : public SelectGenerator {
   public:
    using SelectGenerator::SelectGenerator;

   protected:
    void BuildOuterJoins() override;
    void AppendJoinCondition(std::string& out, const JoinCriterion& join) override;
    void AppendJoinOperator(std::string& out, TypeCode code) const override;
  };

  class OCISelectGenerator : public SelectGenerator {
   public:
    using SelectGenerator::SelectGenerator;

   protected:
    void AppendJoinCondition(std::string& out, const JoinCriterion& join) override;
    void AppendJoinOperator(std::string& out, TypeCode code) const override;
  };
};

}  // namespace quorvel::zaf::actions
