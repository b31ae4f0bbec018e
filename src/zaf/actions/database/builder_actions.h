#pragma once
// The page-builder elements of application files: the new-record builder
// (a form entering one database record) and the search builder (a search
// page, a result list and a details page with update and delete). Each
// keeps its design (outputs, button titles, page formats, column and
// input descriptions) for describing, comparing and copying the file; at
// run time it is a group whose nested actions run as its children.
#include <array>
#include <cstdint>
#include <vector>

#include "zaf/actions/database/data_source_action.h"

namespace quorvel::zaf::actions {

// Border, CellSpacing, CellPadding, BackgroundColor, BorderColor.
using PageFormat = std::array<ZoText, 5>;

// Reads the PageFormat child of element into format (missing attributes
// give empty fields).
void ReadPageFormat(xml::dom1::Element* element, PageFormat& format);

namespace builder {

// What a column of a builder page names.
struct Column {
  ZoText name;
  int32_t type = 0;
  ZoText table;
  ZoText owner;
  ZoText title;
  int32_t length = 0;
  bool primaryKey = false;
};

// How a column is entered: a control (input kind 1) or a fixed value (0).
struct Input {
  int32_t inputKind = 0;
  int32_t fixedKind = 0;
  ZoText fixedValue;
  int32_t controlKind = 0;  // 0 text, 1 drop-down list, 2 pick list, 3 checkbox, 4 radio cluster
  bool scrolling = false;
  int32_t width = 0;
  int32_t maxLength = 0;
  int32_t height = 0;
  ZoText defaultValue;
  ZoText checkboxValue;
  bool checked = false;
  bool allowMultiple = false;
  bool required = false;
  bool password = false;
};

// How a column is shown.
struct Display {
  TypeCode kind = 0;
  ZoText imagePath;
  TypeCode format = 0;
  ZoText decimals;
  bool lineBreaks = false;
};

// One item of a list control.
struct FieldValue {
  ZoText column;
  ZoText table;
  ZoText owner;
  ZoText name;
  ZoText value;
  bool selected = false;
};

struct InsertColumn {
  Column column;
  Input input;
};

struct SearchColumn {
  Column column;
  Input input;
  TypeCode criteriaOperator = 0;
};

struct ListColumn {
  Column column;
  Display display;
};

struct SortColumn {
  ZoText name;
  ZoText table;
  ZoText owner;
  int32_t direction = 0;  // 1 ascending, 2 descending
};

struct DetailColumn {
  Column column;
  bool editable = false;
  Input input;
  Display display;
};

struct Join {
  ZoText firstColumn;
  ZoText firstTable;
  ZoText secondColumn;
  ZoText secondTable;
  TypeCode type = 0;
  bool selfJoin = false;
};

}  // namespace builder

// A group with a data source: no generator, children run as a group's.
class BuilderSpecification : public DataSourceAction::Specification {
 public:
  std::unique_ptr<Action::Generator> CreateGenerator(Request*, data_source::DataSource*) const override {
    return nullptr;
  }
  ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                          ZoText& actionName) const override;
  bool ValidateStructure(ActionFile& file) override;
  bool IsGroup() const override { return true; }
};

class InsertGroupAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeInsertGroup, BuilderSpecification> {
   public:
    size_t GetObjectSize() const override;
    bool Equals(const Action::Specification& other) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    std::vector<builder::InsertColumn> insertColumns;
    std::vector<builder::FieldValue> fieldValues;
    PageFormat pageFormat;
    ZoText headerOutput;
    ZoText footerOutput;
    ZoText insertResponse;
    ZoText saveButtonTitle;
    ZoText resetButtonTitle;
  };
};

class SearchGroupAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeSearchGroup, BuilderSpecification> {
   public:
    size_t GetObjectSize() const override;
    bool Equals(const Action::Specification& other) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    std::vector<builder::Join> listJoins;
    std::vector<builder::Join> detailsJoins;
    std::vector<builder::SearchColumn> searchColumns;
    std::vector<builder::FieldValue> searchFieldValues;
    std::vector<builder::ListColumn> listColumns;
    std::vector<builder::SortColumn> sortColumns;
    std::vector<builder::DetailColumn> detailColumns;
    std::vector<builder::FieldValue> detailFieldValues;
    ZoText searchHeaderOutput;
    ZoText searchFooterOutput;
    ZoText noResultsOutput;
    PageFormat searchPageFormat;
    ZoText findButtonTitle;
    ZoText searchResetButtonTitle;
    ZoText listHeaderOutput;
    ZoText listFooterOutput;
    PageFormat listPageFormat;
    ZoText maxRows;
    bool multiPage = false;
    ZoText detailsHeaderOutput;
    ZoText detailsFooterOutput;
    ZoText deleteResponse;
    ZoText updateResponse;
    PageFormat detailsPageFormat;
    bool deleteEnabled = false;
    ZoText deleteFromTable;
    ZoText detailsSaveButtonTitle;
    ZoText detailsResetButtonTitle;
    ZoText deleteButtonTitle;
  };
};

}  // namespace quorvel::zaf::actions
