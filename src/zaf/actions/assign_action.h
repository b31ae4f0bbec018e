#pragma once
// Sets variables and cookies. The items become, once per load, a text of
// @ASSIGN metatags that serves as the action's output text; running the
// action evaluates those tags.
#include <memory>
#include <vector>

#include "zaf/action.h"

namespace quorvel::zaf::actions {

class AssignAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeAssign> {
   public:
    struct Item {
      ZoText name;    // at most 255 characters
      ZoText value;
      ZoText scope;   // at most 127 characters; "Cookie" for cookies
      ZoText expiry;  // minutes, at most 127 characters
      ZoText path;    // at most 255 characters
      ZoText domain;  // at most 255 characters
      bool secure = false;
    };
    using ItemArray = std::vector<std::unique_ptr<Item>>;

    Specification() = default;
    Specification(const Specification& other);
    bool Equals(const Action::Specification& other) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ItemArray& GetItems() const { return fItems; }
    void AddItem(std::unique_ptr<Item> item) { fItems.push_back(std::move(item)); }
    // The @ASSIGN tags of all items with a name.
    void BuildAssignmentText(ZoText& out) const;

   private:
    ItemArray fItems;
  };
};

// A name or value as a quoted attribute of a metatag.
void QuoteForTag(const ZoText& text, ZoText& out);

}  // namespace quorvel::zaf::actions
