#pragma once
// Leaves the nearest enclosing For, While or Group, or the one its label
// names. The target is found once, by the structure check.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class BreakAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeBreak> {
   public:
    Specification();
    bool Equals(const Action::Specification& other) const override;
    // The target loop or group.
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile& file) override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetLoopLabel() const { return fLoopLabel; }
    ActionNode* GetTarget() const { return fTarget; }

   private:
    ZoText fLoopLabel;
    ActionNode* fTarget;
  };
};

}  // namespace quorvel::zaf::actions
