#pragma once
// The delete, insert and update data actions: one table, built into a
// DELETE, INSERT or UPDATE construct tree and run; committed unless a
// transaction is open. A delete or update that declares criteria, none of
// which applies to the request, is refused instead of touching every row.
#include <memory>

#include "zaf/actions/database/sql99/data_action.h"

namespace quorvel::zaf::actions {

class DeleteDataAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeDelete, DataAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // The criteria; exactly one table (-510 otherwise).
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const DataAction::Criteria& GetCriteria() const { return *fCriteria; }

   private:
    std::shared_ptr<const DataAction::Criteria> fCriteria = std::make_shared<DataAction::Criteria>();
  };

  class Generator : public DataAction::ChangeGenerator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);
    void Prepare() override;

   private:
    const Specification* fDelete;
  };
};

class InsertDataAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeInsert, DataAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // Exactly one table (-510 otherwise), then the value list.
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const DataAction::ValueList& GetValueList() const { return *fValues; }

   private:
    std::shared_ptr<const DataAction::ValueList> fValues = std::make_shared<DataAction::ValueList>();
  };

  class Generator : public DataAction::ChangeGenerator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);
    void Prepare() override;

   private:
    const Specification* fInsert;
  };
};

class UpdateDataAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeUpdate, DataAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // The update's own code: no stored file reads it, and the delete's code
    // would make the connections count the update as a delete.
    // Exactly one table (-116 otherwise), the criteria, the value list.
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const DataAction::Criteria& GetCriteria() const { return *fCriteria; }
    const DataAction::ValueList& GetValueList() const { return *fValues; }

   private:
    std::shared_ptr<const DataAction::Criteria> fCriteria = std::make_shared<DataAction::Criteria>();
    std::shared_ptr<const DataAction::ValueList> fValues = std::make_shared<DataAction::ValueList>();
  };

  class Generator : public DataAction::ChangeGenerator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);
    void Prepare() override;

   private:
    const Specification* fUpdate;
  };
};

}  // namespace quorvel::zaf::actions
