#pragma once
// Creates an object through the handler its identity names and stores it
// in a script variable (name and scope may hold metatags).
#include "zaf/actions/object/meta_object_action.h"

namespace quorvel::zaf::actions {

class CreateObjectAction {
 public:
  class Specification
      : public SpecificationOf<Specification, kTypeCreateObject, MetaObjectAction::Specification> {
   public:
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetInstanceName() const { return fInstanceName; }
    const ZoText& GetInstanceScope() const { return fInstanceScope; }
    const ZoText& GetPassword() const { return fPassword; }
    const ZoText& GetUserName() const { return fUserName; }
    const ZoText& GetExpiryUrl() const { return fExpiryUrl; }
    const ZoText& GetInitString() const { return fInitString; }
    bool GetConnectToExisting() const { return fConnectToExisting; }

   private:
    // Deciphers the user name and password read from a UserInfo marked
    // Encrypted; false when they cannot be.
    bool DecodeUserInfo();

    ZoText fInstanceName;
    ZoText fInstanceScope;
    ZoText fPassword;
    ZoText fUserName;
    ZoText fExpiryUrl;
    ZoText fInitString;
    bool fConnectToExisting = false;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);

    bool ProducesResults() const override { return false; }
    int Execute() override;
    void Describe(ZoText& out) const override;

   private:
    const Specification* fCreateSpecification;
  };
};

}  // namespace quorvel::zaf::actions
