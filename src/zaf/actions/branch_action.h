#pragma once
// A jump to another action of the same file or to another application file,
// with or without return. The execution stack carries the jump out.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class BranchAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeBranch> {
   public:
    bool Equals(const Action::Specification& other) const override;
    // Reports the jump; the target within the file, or null for another file.
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile& file) override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetActionName() const { return fActionName; }
    const ZoText& GetDocumentName() const { return fDocumentName; }
    const ZoText& GetFullName() const { return fFullName; }
    bool IsReturn() const { return fIsReturn; }
    ActionNode* GetTarget() const { return fTarget; }

   private:
    ZoText fActionName;
    ZoText fDocumentName;
    ZoText fFullName;
    bool fIsReturn = false;
    ActionNode* fTarget = nullptr;
  };
};

}  // namespace quorvel::zaf::actions
