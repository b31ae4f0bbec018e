#pragma once
// The legacy delete, insert and update actions: the search specification's
// tables, data dictionary and criteria, plus (insert and update) a list of
// column values, built into one statement that runs and is committed unless
// a transaction is open. A delete or update whose file declares criteria
// but none of them applies to the request is refused instead of changing
// every row.
#include <memory>
#include <vector>

#include "zaf/actions/database/search_action.h"

namespace quorvel::zaf::actions {

class DeleteAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeDelete, SearchAction::Specification> {
   public:
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
  };
};

// One column value of an insert or update.
struct ValueItem {
  ZoText column;          // 512; may be qualified by a table, or an owner and a table
  ZoText value;           // 512
  ZoText nullValue;       // 128
  ZoText includeIfEmpty;  // 128; kept, not used
  ZoText quoteValue;      // 128
};

class InsertAction {
 public:
  using ValueArray = std::vector<ValueItem>;

  class Specification : public SpecificationOf<Specification, kTypeInsert, DeleteAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // ValueList is required (-510 without).
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ValueArray& Values() const { return fValues; }

   private:
    ValueArray fValues;
  };
};

class UpdateAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeUpdate, InsertAction::Specification> {
   public:
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
  };
};

// The generators of the three: Prepare builds the statement; Execute runs it
// and commits outside a transaction.
class ModifyGenerator : public SearchAction::Generator {
 public:
  enum class Kind { kDelete, kInsert, kUpdate };

  ModifyGenerator(Kind kind, Request* request, const SearchAction::Specification* specification,
                  data_source::DataSource* connection);

  void Prepare() override;
  int Execute() override;

 private:
  // The column part and table of a value item's column name.
  void ItemColumn(const ValueItem& item, std::string& column, std::string& table);
  bool BuildValues(std::string& columns, std::string& values);
  bool BuildSetList(std::string& set);
  // The WHERE text; false when the statement must not run.
  bool BuildWhere();

  Kind fKind;
};

}  // namespace quorvel::zaf::actions
