#pragma once
// Shows a page file where the action runs: its output text is an @INCLUDE
// metatag for the page.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class PresentationAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypePresentation> {
   public:
    bool Equals(const Action::Specification& other) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // "<@INCLUDE ", the server path or "<@APPFILEPATH>", the page path, ">";
    // empty when the process has no application object.
    ZoText& GetOutputText(ZoText& out, Request* request) const override;
    // The output is made per call, not the results output.
    const zml::ParsedText* GetParsedOutput() const override { return nullptr; }
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetPagePath() const { return fPagePath; }
    const ZoText& GetServerPath() const { return fServerPath; }
    bool GetUseOther() const { return fUseOther; }

   private:
    ZoText fPagePath;
    ZoText fServerPath;
    bool fUseOther = false;
  };
};

}  // namespace quorvel::zaf::actions
