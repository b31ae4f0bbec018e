#pragma once
// The direct-DBMS action: runs the SQL text that the author wrote, after
// metatag substitution, with an optional row window. Tag results inside the
// text are SQL-escaped unless the file's EncodeSQL says "false"; @BIND
// binds values as parameters and output parameters, whose values the
// generator assigns to their variables after the statement ran.
#include <memory>
#include <vector>

#include "zaf/actions/database/data_source_action.h"

namespace quorvel::zaf::actions {

class CustomAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeCustom, DataSourceAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    void GetMaxRows(ZoText& out) const override { out = fMaxRows; }
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetSQL() const { return fSQL; }
    const ZoText& GetStartRow() const { return fStartRow; }
    // Whether tag results in the SQL text are SQL-escaped.
    bool EncodesSQL() const;

   private:
    ZoText fSQL;
    ZoText fMaxRows;
    ZoText fStartRow;
    ZoText fEncodeSQL;
  };

  class Generator : public DataSourceAction::Generator {
   public:
    // A variable bound by @BIND, in the order of the parameters.
    struct VarDesc {
      ZoText name;
      ZoText scope;
      ZoText value;
    };
    using TVarDescArray = std::vector<std::unique_ptr<VarDesc>>;

    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);

    // The SQL text substituted for the request; the start row handed to it.
    void Prepare() override;
    // The row window, then the statement.
    int Execute() override;
    // The rows; then each output parameter's value assigned to its variable.
    variable::Array* FetchResults(variable::Array* results, int& code) override;

    // @BIND records each variable it binds here.
    void AddBoundVariable(const ZoText& name, const ZoText& scope, const ZoText& value);
    const TVarDescArray& GetBoundVariables() const { return fVariables; }

   private:
    const Specification* fCustom;
    TVarDescArray fVariables;
  };
};

}  // namespace quorvel::zaf::actions
