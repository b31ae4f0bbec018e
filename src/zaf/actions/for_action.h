#pragma once
// The counting loop. Its running value lives only in the loop variable of
// the request; the specification is never changed by a run.
#include <cstdint>

#include "zaf/action.h"

namespace quorvel::zaf::actions {

class ForAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeFor> {
   public:
    bool Equals(const Action::Specification& other) const override;
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    // Names an unnamed loop variable and wants the body container.
    bool ValidateStructure(ActionFile& file) override;
    bool IsLoop() const override { return true; }
    // No action line of its own: the loop logs its steps itself.
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetStart() const { return fStart; }
    int32_t GetDirection() const { return fDirection; }
    const ZoText& GetIncrement() const { return fIncrement; }
    const ZoText& GetStop() const { return fStop; }
    const ZoText& GetScope() const { return fScope; }
    const ZoText& GetLoopVariable() const { return fLoopVariable; }

   private:
    ZoText fStart;
    int32_t fDirection = 1;
    ZoText fIncrement;
    ZoText fStop;
    ZoText fScope;
    ZoText fLoopVariable;
  };
};

// A number read from the start of a text as "%u" does (a leading minus gives
// the negative value); 0 when the text does not start with a number.
int32_t LeadingNumber(const ZoText& text);

}  // namespace quorvel::zaf::actions
