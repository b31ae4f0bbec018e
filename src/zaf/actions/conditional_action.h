#pragma once
// If, ElseIf, Else and While: they steer the walk through the tree by the
// value of a condition and do no work of their own.
#include <vector>

#include "zaf/action.h"

namespace quorvel::zaf::actions {

class ConditionalAction {
 public:
  class Specification : public Action::Specification {
   public:
    static constexpr size_t kInfoTextSize = 128;
    // The structured form of the condition, kept for comparison only.
    struct ExpressionInfo {
      char conjunction[kInfoTextSize] = {};
      char expLeft[kInfoTextSize] = {};
      char op[kInfoTextSize] = {};
      char expRight[kInfoTextSize] = {};
    };
    using ExpressionInfoArray = std::vector<ExpressionInfo>;

    Specification() = default;
    Specification(const Specification&) = default;

    const ZoText& GetExpression() const { return fExpression; }
    const ExpressionInfoArray& GetExpressionInfo() const { return fExpressionInfo; }

   protected:
    // Evaluates the condition for the request: it holds when the calculator
    // reports no error and its result is not "0".
    bool ConditionHolds(Request* request) const;
    // The Expression text and the ExpressionInfo items; With attributes the
    // conjunction and operator come from attributes (While).
    void ReadCondition(xml::dom1::Element* action, bool infoAttributes);
    bool ConditionEquals(const Specification& other) const;

    ZoText fExpression;
    ExpressionInfoArray fExpressionInfo;
  };
};

class IfAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeIf, ConditionalAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    // Two containers: the true branch and the else part.
    bool ValidateStructure(ActionFile& file) override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    bool HasNoElsePart() const { return fNoElsePart; }

   protected:
    bool fNoElsePart = false;
  };
};

class ElseifAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeElseIf, IfAction::Specification> {
   public:
    bool ValidateStructure(ActionFile& file) override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
  };
};

class ElseAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeElse> {
   public:
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile& file) override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
  };
};

class WhileAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeWhile, ConditionalAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile& file) override;
    bool IsLoop() const override { return true; }
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;
  };
};

// The node's parent is a container held by an If or ElseIf.
bool IsInElsePart(const ActionNode* node);

}  // namespace quorvel::zaf::actions
