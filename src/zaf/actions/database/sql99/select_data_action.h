#pragma once
// The search data action: columns, tables, nested qualified joins, WHERE
// and HAVING criteria, grouping, ordering, DISTINCT and the row range, built
// into a SELECT construct tree and a statement that counts its rows. Tables
// named by columns get correlation names, and the columns are printed with
// them from the tree.
#include <memory>
#include <string>
#include <vector>

#include "request/column_cache.h"
#include "zaf/actions/database/sql99/data_action.h"

namespace quorvel::zaf::actions {

class SelectDataAction {
 public:
  struct JoinItem {
    TypeCode type = 0;  // 'iseq', ' *= ' (left outer) or ' =* ' (right outer)
    std::shared_ptr<const DataAction::ColumnReference> first;
    std::shared_ptr<const DataAction::ColumnReference> second;
  };

  class Specification : public SpecificationOf<Specification, kTypeSearch, DataAction::Specification> {
   public:
    struct OrderColumn {
      DataAction::ColumnReference column;
      std::string direction;
    };
    using ColumnList = std::vector<DataAction::ColumnReference>;

    // A copy shares every list with the original.
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    void GetMaxRows(ZoText& out) const override { out = fMaxRows.c_str(); }
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const DataAction::Criteria& GetCriteria() const { return *fCriteria; }
    bool GetDistinctRows() const { return fDistinctRows; }
    const ColumnList& GetGroupColumns() const { return *fGroupColumns; }
    const DataAction::Criteria& GetHavingCriteria() const { return *fHavingCriteria; }
    const std::vector<JoinItem>& GetJoinCriteria() const { return *fJoinCriteria; }
    const std::string& GetMaxRowsText() const { return fMaxRows; }
    const std::vector<OrderColumn>& GetOrderColumns() const { return *fOrderColumns; }
    const ColumnList& GetSearchColumns() const { return *fSearchColumns; }
    const std::string& GetStartRow() const { return fStartRow; }
    bool GetTotalRows() const { return fTotalRows; }

   private:
    std::shared_ptr<const DataAction::Criteria> fCriteria = std::make_shared<DataAction::Criteria>();
    bool fDistinctRows = false;
    std::shared_ptr<const ColumnList> fGroupColumns = std::make_shared<ColumnList>();
    std::shared_ptr<const DataAction::Criteria> fHavingCriteria = std::make_shared<DataAction::Criteria>();
    std::shared_ptr<const std::vector<JoinItem>> fJoinCriteria = std::make_shared<std::vector<JoinItem>>();
    std::string fMaxRows;
    std::shared_ptr<const std::vector<OrderColumn>> fOrderColumns = std::make_shared<std::vector<OrderColumn>>();
    std::shared_ptr<const ColumnList> fSearchColumns = std::make_shared<ColumnList>();
    std::string fStartRow;
    bool fTotalRows = false;
  };

  class Generator : public DataAction::Generator {
   public:
    struct OrderColumn : ColumnReference {
      bool ascending = false;
    };
    struct JoinItem {
      TypeCode type = 0;
      ColumnReference first;
      ColumnReference second;
    };

    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);

    void Prepare() override;
    // The count first (when asked for; its outcome does not decide the
    // search's), then the row range, the alias map to the request (which
    // @COLUMN reads) and the search.
    int Execute() override;

    const std::string& GetCountStatement() const { return fCountStatement; }
    // Schema (lower case, empty for none) -> table -> correlation name, as
    // @COLUMN looks them up.
    const ColumnCache& GetAliasMap() const { return fAliasMap; }

    // The joined-table entries of the FROM list for the join items, one
    // nested qualified join per chain of tables; aliases are taken from a
    // copy of aliases.
    std::vector<cppq::sql99::Ptr<cppq::sql99::TableReference>> MakeJoinedTables(
        const std::vector<JoinItem>& items, const AliasTable& aliases) const;

   protected:
    bool KnowsColumnName(const std::string& name) const override;

   private:
    const Specification* fSelect;
    std::string fCountStatement;
    ColumnCache fAliasMap;
  };
};

}  // namespace quorvel::zaf::actions
