/*
 * Splits a script action into a specification, which holds what was read, and a generator, which
 * carries out one run of it. CreateGenerator hands the specification over as a plain pointer, so
 * it must outlive the generators made from it.
 */
#pragma once
// Delivers a script text, its metatags substituted, as a one-cell result
// set, when the server permits the script's language.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class ScriptAction {
 public:
  enum Language : int { kJavaScript = 0, kAppleScript = 1, kVBScript = 2 };

  class Specification : public SpecificationOf<Specification, kTypeScript> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    int GetLanguage() const { return fLanguage; }
    const ZoText& GetScript() const { return fScript; }
    const ZoText& GetScope() const { return fScope; }
    bool GetBlock() const { return fBlock; }

   private:
    // Holds a Language value; ReadElement stores no other number and leaves the field alone when
    // it rejects the type.
    int fLanguage = kJavaScript;
    ZoText fScript;
    ZoText fScope;
    bool fBlock = false;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);

    void Prepare() override;
    int Execute() override;
    variable::Array* FetchResults(variable::Array* results, int& code) override;
    void Describe(ZoText& out) const override { out = fText; }

   private:
    const Specification* fScriptSpecification;
    // Filled by Prepare, then read by FetchResults and Describe; the specification's script itself
    // is not changed.
    ZoText fText;
  };
};

}  // namespace quorvel::zaf::actions
