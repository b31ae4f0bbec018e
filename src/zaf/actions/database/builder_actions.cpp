/*
 * Turns the XML of two page builders, a new-record form and a search with list and details pages,
 * into designs held in memory, and compares such designs. Both ReadElement methods go through the
 * shared helpers for outputs, page formats, columns and inputs, append to their vectors, and let
 * the data source base class read its part last. A missing required part ends the reading with the
 * corrupt-file error and leaves what was read so far in the object. Both Equals methods ask the
 * base class first and then compare texts and records by position. At run time a builder only
 * passes control into and out of its group of nested actions.
 */
#include "zaf/actions/database/builder_actions.h"

#include <cctype>
#include <cstdlib>

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_node.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;
using xml::dom1::ElementIterator;
using xml::dom1::FindChildElement;

namespace {

// Character fields hold at most this many characters; longer texts are cut.
constexpr size_t kFieldCharacters = 511;
constexpr size_t kPageFormatCharacters = 127;
constexpr size_t kDecimalsCharacters = 31;

// The first seven codes go into Display::kind, the others into Display::format. A format is read
// and compared only for the normal and detail-link kinds.
constexpr TypeCode kDisplayNormal = MakeTypeCode("ntxt");
constexpr TypeCode kDisplayDetailLink = MakeTypeCode("ldtl");
constexpr TypeCode kDisplayUrl = MakeTypeCode("lurl");
constexpr TypeCode kDisplayEmail = MakeTypeCode("leml");
constexpr TypeCode kDisplayImageFile = MakeTypeCode("imgf");
constexpr TypeCode kDisplayImageUrl = MakeTypeCode("imgu");
constexpr TypeCode kDisplayHtml = MakeTypeCode("html");
constexpr TypeCode kFormatDate = MakeTypeCode("date");
constexpr TypeCode kFormatTime = MakeTypeCode("time");
constexpr TypeCode kFormatTimestamp = MakeTypeCode("stmp");
constexpr TypeCode kFormatNumber = MakeTypeCode("nnco");
constexpr TypeCode kFormatNumberWithCommas = MakeTypeCode("ncom");
constexpr TypeCode kFormatCurrency = MakeTypeCode("cnco");
constexpr TypeCode kFormatCurrencyWithCommas = MakeTypeCode("ccom");

// These numbers are stored in Input::controlKind. Zero is also the value of a fresh Input, so a
// text control can't be told from an unread one by this field alone.
enum ControlKind : int32_t { kText = 0, kDropDownList = 1, kPickList = 2, kCheckbox = 3, kRadioCluster = 4 };

// The first child whose tag is exactly name, letter case included.
Element* FindExactChild(Element* parent, const char* name) {
  ElementIterator children(parent, name);
  for (Element* child = children.First(); child != nullptr; child = children.Next()) {
    // The tag is compared again here, so the result does not depend on how strictly the iterator
    // matches names.
    if (SameText(child->getTagName(), name)) return child;
  }
  return nullptr;
}

// With a limit of 511, a text of 600 keeps its first 511 and one of 511 is left as it is.
void Cut(ZoText& text, size_t limit) {
  if (text.GetSize() > limit) text = ZoText(text.GetTextEx(), limit);
}

// Each call starts from a new text, so nothing carries over from an earlier child. Callers take an
// empty result as a sign that a required child is missing.
ZoText ChildText(Element* element, const char* name, size_t limit = kFieldCharacters) {
  ZoText text;
  xml::dom1::GetChildElementText(element, name, text);
  Cut(text, limit);
  return text;
}

ZoText Attribute(Element* element, const char* name, size_t limit = kFieldCharacters) {
  ZoText text;
  element->getAttributeValue(name, text);
  Cut(text, limit);
  return text;
}

bool Flag(Element* element, const char* name) { return element->getAttribute(name, "True"); }

// The leading decimal number of an attribute, 0 when there is none.
int32_t Number(Element* element, const char* name) {
  // Parsing stops at the first character that is no digit: "12px" gives 12 and "px" gives 0. Base
  // 10 is fixed, so "010" is ten and not eight.
  return static_cast<int32_t>(std::strtol(Attribute(element, name).GetTextEx(), nullptr, 10));
}

// An output reference: when the child exists, the text of the output its
// Ref names, which must exist.
bool ReadOutput(Element* page, const char* name, Element* outputs, ZoText& out) {
  Element* reference = FindChildElement(page, name);
  // An absent child is a success and leaves out untouched, which makes every output optional. A
  // child that is present but has an empty Ref, or one that matches no ID, fails and so rejects
  // the whole builder.
  if (reference == nullptr) return true;
  ZoText ref;
  reference->getAttributeValue("Ref", ref);
  Element* output = ref.GetSize() == 0 || outputs == nullptr
                        ? nullptr
                        : xml::dom1::FindElementByAttribute(outputs, "ID", ref);
  if (output == nullptr) return false;
  // The output's text is taken whole; the field limit used by ChildText is not applied here.
  xml::dom1::GetElementText(output, out);
  return true;
}

// Only ColumnName and DataType are required; table, owner and title may be empty. On failure the
// column is left partly filled, so callers must drop it, as they do by giving up the whole
// element.
bool ReadColumn(Element* element, builder::Column& column) {
  column.name = ChildText(element, "ColumnName");
  if (column.name.GetSize() == 0) return false;
  column.table = ChildText(element, "TableName");
  column.owner = ChildText(element, "TableOwner");
  column.title = ChildText(element, "FieldTitle");
  const ZoText type = Attribute(element, "DataType");
  if (type.GetSize() == 0) return false;
  column.type = ParseColumnType(type.GetTextEx());
  column.length = Number(element, "Length");
  column.primaryKey = Flag(element, "PrimaryKey");
  return true;
}

// The items of a list control; each carries its column's names.
void ReadItems(Element* control, const builder::Column& column, std::vector<builder::FieldValue>& items) {
  ElementIterator children(control, "InputListItem");
  for (Element* child = children.First(); child != nullptr; child = children.Next()) {
    // The items of all columns on a page end up in one vector, so the copied column, table and
    // owner names are what ties an item to its column.
    builder::FieldValue item;
    item.column = column.name;
    item.table = column.table;
    item.owner = column.owner;
    item.selected = Flag(child, "Selected");
    item.name = ChildText(child, "Name");
    item.value = ChildText(child, "Value");
    items.push_back(std::move(item));
  }
}

// The InputOptions child; checkboxSpellings lists the checkbox element
// names this builder accepts.
bool ReadInput(Element* element, const builder::Column& column, std::initializer_list<const char*> checkboxSpellings,
               builder::Input& input, std::vector<builder::FieldValue>& items) {
  Element* options = FindChildElement(element, "InputOptions");
  if (options == nullptr) return false;
  // The controls are tried in a fixed order and the first one found decides, wherever it stands in
  // the document: with both InputText and InputPickList present, the column becomes a text
  // control.
  Element* control = nullptr;
  // Set ahead for all the control branches; only the fixed-value branch at the end puts it back to
  // 0.
  input.inputKind = 1;
  if ((control = FindChildElement(options, "InputText")) != nullptr) {
    input.controlKind = kText;
    input.width = Number(control, "Width");
    input.height = Number(control, "Height");
    input.maxLength = Number(control, "MaxLength");
    input.required = Flag(control, "Required");
    input.scrolling = Flag(control, "Scrolling");
    input.password = Flag(control, "Password");
    input.defaultValue = ChildText(control, "DefaultValue");
    return true;
  }
  if ((control = FindChildElement(options, "InputDropDownList")) != nullptr) {
    // A drop-down list has no settings of its own. Its content is the items, which go to the
    // caller's vector and not into input.
    input.controlKind = kDropDownList;
    ReadItems(control, column, items);
    return true;
  }
  if ((control = FindChildElement(options, "InputPickList")) != nullptr) {
    input.controlKind = kPickList;
    input.allowMultiple = Flag(control, "AllowMultiple");
    ReadItems(control, column, items);
    return true;
  }
  // The new-record builder passes one spelling and the search builder two, tried in the order
  // given. The exact match matters because the two differ only in letter case, and each builder
  // must accept just those it lists.
  for (const char* spelling : checkboxSpellings) {
    if ((control = FindExactChild(options, spelling)) != nullptr) {
      input.controlKind = kCheckbox;
      input.checked = Flag(control, "Checked");
      input.checkboxValue = ChildText(control, "Value");
      return true;
    }
  }
  if ((control = FindChildElement(options, "InputRadioCluster")) != nullptr) {
    input.controlKind = kRadioCluster;
    ReadItems(control, column, items);
    return true;
  }
  // Reached only when no control was found, so InputFixed is the last chance before the column is
  // rejected.
  if ((control = FindChildElement(options, "InputFixed")) == nullptr) return false;
  // The position in this table is the number stored in fixedKind and compared later, so entries
  // must not be moved and new ones belong at the end. Value, SQLExpression and SQLStatement must
  // stay the first three, since positions 0 to 2 are the ones that carry a text.
  static const char* const kFixedKinds[] = {"Value",      "SQLExpression", "SQLStatement",  "CurrentTimestamp",
                                            "CurrentDate", "CurrentTime",   "ClientName",    "ClientDomain",
                                            "ClientIP",    "ClientBrowser", "ServerAddress", "ServerPort",
                                            "Referrer",    "Method"};
  input.inputKind = 0;
  for (int32_t kind = 0; kind < static_cast<int32_t>(std::size(kFixedKinds)); ++kind) {
    // The search follows the table and not the document: if both CurrentDate and Value are
    // present, Value wins with kind 0.
    if (FindChildElement(control, kFixedKinds[kind]) == nullptr) continue;
    input.fixedKind = kind;
    // SQLStatement is 2, so its text is kept; CurrentTimestamp is 3 and is fully described by its
    // kind.
    if (kind <= 2) input.fixedValue = ChildText(control, kFixedKinds[kind]);
    return true;
  }
  // An InputFixed without a known child is an error and not an empty value.
  return false;
}

// Fails on a missing or unknown Format. To show a value unformatted the file has to say "None",
// which succeeds with code 0.
bool ReadFormat(Element* element, builder::Display& display) {
  static const struct {
    const char* name;
    TypeCode code;
  } kFormats[] = {{"None", 0},
                  {"Date", kFormatDate},
                  {"Time", kFormatTime},
                  {"Timestamp", kFormatTimestamp},
                  {"Number", kFormatNumber},
                  {"NumberWithCommas", kFormatNumberWithCommas},
                  {"Currency", kFormatCurrency},
                  {"CurrencyWithCommas", kFormatCurrencyWithCommas}};
  const ZoText format = Attribute(element, "Format");
  for (const auto& known : kFormats) {
    if (format.GetSize() == 0 || !(format == known.name)) continue;
    display.format = known.code;
    // Decimals is read only for the number and currency formats; on a Date it is ignored and the
    // field stays empty.
    if (known.code == kFormatNumber || known.code == kFormatNumberWithCommas || known.code == kFormatCurrency ||
        known.code == kFormatCurrencyWithCommas)
      display.decimals = Attribute(element, "Decimals", kDecimalsCharacters);
    return true;
  }
  return false;
}

// Returns false when there are no display options, no known display kind or no valid format. For a
// list column that is an error, while the details page then tries to read the column as an input.
bool ReadDisplay(Element* element, builder::Display& display) {
  Element* options = FindChildElement(element, "DisplayOptions");
  if (options == nullptr) return false;
  Element* kind = nullptr;
  if ((kind = FindChildElement(options, "DisplayNormal")) != nullptr) {
    // The kind is stored before the format is checked, so a false result can leave display partly
    // filled. A caller that carries on after a failure has to reset it.
    display.kind = kDisplayNormal;
    display.lineBreaks = Flag(kind, "LineBreaks");
    return ReadFormat(kind, display);
  }
  if ((kind = FindChildElement(options, "DisplayDetailLink")) != nullptr) {
    display.kind = kDisplayDetailLink;
    return ReadFormat(kind, display);
  }
  // This kind has no settings, so finding the element is enough and its content is not looked at.
  if (FindChildElement(options, "DisplayURL") != nullptr) {
    display.kind = kDisplayUrl;
    return true;
  }
  if (FindChildElement(options, "DisplayEmail") != nullptr) {
    display.kind = kDisplayEmail;
    return true;
  }
  if ((kind = FindChildElement(options, "DisplayImageFile")) != nullptr) {
    display.kind = kDisplayImageFile;
    // An absent Path is accepted and leaves imagePath empty.
    display.imagePath = ChildText(kind, "Path");
    return true;
  }
  if (FindChildElement(options, "DisplayImageURL") != nullptr) {
    display.kind = kDisplayImageUrl;
    return true;
  }
  if ((kind = FindChildElement(options, "DisplayHTML")) != nullptr) {
    display.kind = kDisplayHtml;
    display.lineBreaks = Flag(kind, "LineBreaks");
    return true;
  }
  return false;
}

bool ReadJoins(Element* page, std::vector<builder::Join>& joins) {
  Element* criteria = FindChildElement(page, "JoinCriteria");
  // A page without join criteria is valid and simply has no joins.
  if (criteria == nullptr) return true;
  ElementIterator items(criteria, "JoinItem");
  for (Element* item = items.First(); item != nullptr; item = items.Next()) {
    builder::Join join;
    const ZoText type = Attribute(item, "JoinType");
    // A missing JoinType means an equal join, but one that is present and unknown rejects the page
    // and is not read as Equal.
    if (type.GetSize() == 0 || type == "Equal") {
      join.type = kJoinEqual;
    } else if (type == "LeftOuter") {
      join.type = kJoinLeftOuter;
    } else if (type == "RightOuter") {
      join.type = kJoinRightOuter;
    } else {
      return false;
    }
    join.selfJoin = Flag(item, "SelfJoin");
    join.firstTable = ChildText(item, "FirstTable");
    join.firstColumn = ChildText(item, "FirstColumn");
    join.secondTable = ChildText(item, "SecondTable");
    join.secondColumn = ChildText(item, "SecondColumn");
    // A join needs both tables and both columns; one empty name is enough to fail. Joins read
    // before it stay in the vector.
    if (join.firstTable.GetSize() == 0 || join.firstColumn.GetSize() == 0 || join.secondTable.GetSize() == 0 ||
        join.secondColumn.GetSize() == 0)
      return false;
    joins.push_back(std::move(join));
  }
  return true;
}

// ---- Comparison ----

bool SameColumn(const builder::Column& a, const builder::Column& b) {
  // The primary key flag is left out here. The search builder adds that test itself, while the
  // new-record builder compares columns without it.
  return SameText(a.name, b.name) && SameText(a.table, b.table) && SameText(a.owner, b.owner) &&
         SameText(a.title, b.title) && a.length == b.length && a.type == b.type;
}

// The control's settings; with kinds, also the input and fixed kinds.
bool SameInput(const builder::Input& a, const builder::Input& b, bool withKinds, bool withAllowMultiple) {
  if (withKinds && a.inputKind != b.inputKind) return false;
  // When the kinds are compared they already agree at this point, so looking at a alone is enough.
  if (!withKinds || a.inputKind == 1) {
    if (a.controlKind != b.controlKind) return false;
    // Only the settings the control uses are compared, so a leftover width can't make two
    // checkboxes differ. List items are not part of the input; the Equals methods compare them as
    // separate records.
    switch (a.controlKind) {
      case kText:
        return a.required == b.required && a.width == b.width && a.height == b.height &&
               a.maxLength == b.maxLength && a.scrolling == b.scrolling && a.password == b.password &&
               SameText(a.defaultValue, b.defaultValue);
      case kCheckbox:
        return a.checked == b.checked && SameText(a.checkboxValue, b.checkboxValue);
      case kPickList:
        // The new-record builder passes false here, so two of its pick lists that differ only in
        // AllowMultiple count as the same.
        return !withAllowMultiple || a.allowMultiple == b.allowMultiple;
      default:
        return true;
    }
  }
  if (a.fixedKind != b.fixedKind) return false;
  // Kinds 0 to 2 must also agree in their text. Two inputs of kind 3, the current timestamp, are
  // equal by kind alone.
  return a.fixedKind > 2 || SameText(a.fixedValue, b.fixedValue);
}

// Compares just the fields that the kind and format in question use. Two detail links with the
// format NumberWithCommas differ when their decimals are "2" and "0"; with the format Date the
// decimals are not looked at.
bool SameDisplay(const builder::Display& a, const builder::Display& b) {
  if (a.kind != b.kind) return false;
  if ((a.kind == kDisplayNormal || a.kind == kDisplayHtml) && a.lineBreaks != b.lineBreaks) return false;
  if (a.kind == kDisplayNormal || a.kind == kDisplayDetailLink) {
    if (a.format != b.format) return false;
    if ((a.format == kFormatNumber || a.format == kFormatNumberWithCommas || a.format == kFormatCurrency ||
         a.format == kFormatCurrencyWithCommas) &&
        !SameText(a.decimals, b.decimals))
      return false;
  }
  // The path counts for image files only; the other kinds have passed all their tests by now.
  return a.kind != kDisplayImageFile || SameText(a.imagePath, b.imagePath);
}

bool SameFieldValue(const builder::FieldValue& a, const builder::FieldValue& b) {
  // Which item starts selected is no part of the design's identity.
  return SameText(a.column, b.column) && SameText(a.table, b.table) && SameText(a.owner, b.owner) &&
         SameText(a.name, b.name) && SameText(a.value, b.value);
}

bool SameJoin(const builder::Join& a, const builder::Join& b) {
  // The sides are compared as written: a join of A to B is not the same as one of B to A, even for
  // an equal join.
  return SameText(a.firstColumn, b.firstColumn) && SameText(a.firstTable, b.firstTable) &&
         SameText(a.secondColumn, b.secondColumn) && SameText(a.secondTable, b.secondTable) && a.type == b.type &&
         a.selfJoin == b.selfJoin;
}

bool SamePageFormat(const PageFormat& a, const PageFormat& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameText(a[i], b[i])) return false;
  }
  return true;
}

// Compares by position, so the same records in another order are not equal. The sizes are compared
// first, which keeps b[i] in range.
template <typename Record, typename Same>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

template <typename Record>
size_t RecordsSize(const std::vector<Record>& records) {
  // Uses the capacity and not the size, because spare slots take up memory too: 5 records in a
  // vector with room for 8 count as 8. Memory that the texts inside the records allocate is not
  // added.
  return records.capacity() * sizeof(Record);
}

}  // namespace

void ReadPageFormat(Element* element, PageFormat& format) {
  Element* page = FindChildElement(element, "PageFormat");
  // Without a PageFormat child the format keeps what it held, which for a new specification is
  // five empty texts.
  if (page == nullptr) return;
  // The order must be that of the PageFormat fields, as the loop pairs names and fields by index.
  // It runs to format.size(), so a field added to the array needs a name here as well.
  static const char* const kNames[] = {"Border", "CellSpacing", "CellPadding", "BackgroundColor", "BorderColor"};
  for (size_t i = 0; i < format.size(); ++i) format[i] = Attribute(page, kNames[i], kPageFormatCharacters);
}

// ---- The group behaviour both builders share ----

ActionNode* BuilderSpecification::GetNextNode(ActionNode* previous, Request*, bool&, ZoText&, ZoText&) const {
  // A specification that is not attached to a node has nowhere to go, so the run ends here.
  if (!fNode) return ActionNode::EndMarker();
  // When control comes back from a direct child, the group is finished and its parent is next.
  // Without this test the group would enter its first child again and never end.
  if (previous && !previous->IsRoot() && previous->parent == fNode) return fNode->parent;
  // On entry control goes to the first child; an empty group is skipped by going straight to the
  // parent.
  return fNode->firstChild ? fNode->firstChild : fNode->parent;
}

bool BuilderSpecification::ValidateStructure(ActionFile&) { return HasContainerChild(fNode); }

// ---- New-record builder ----

size_t InsertGroupAction::Specification::GetObjectSize() const {
  return sizeof(*this) + RecordsSize(insertColumns) + RecordsSize(fieldValues);
}

// Columns and items are appended and nothing is cleared first, so this expects a new
// specification; a second call would add the records again.
int InsertGroupAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                   Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrCorrupt;
  // The first bad reference ends the chain, and the outputs after it are then not read.
  if (!ReadOutput(action, "HeaderOutput", outputs, headerOutput) ||
      !ReadOutput(action, "FooterOutput", outputs, footerOutput) ||
      !ReadOutput(action, "InsertResponse", outputs, insertResponse))
    return kErrCorrupt;
  saveButtonTitle = ChildText(action, "SaveButtonTitle");
  resetButtonTitle = ChildText(action, "ResetButtonTitle");
  ReadPageFormat(action, pageFormat);
  Element* columns = FindChildElement(action, "InsertColumns");
  // The InsertColumns element itself must be there, but it may hold no columns.
  if (columns == nullptr) return kErrCorrupt;
  ElementIterator children(columns, "InsertColumn");
  for (Element* child = children.First(); child != nullptr; child = children.Next()) {
    builder::InsertColumn column;
    // ReadColumn has to come first, because ReadInput copies the column's names into each list
    // item. The items go directly into fieldValues, next to those of the columns before.
    if (!ReadColumn(child, column.column) ||
        !ReadInput(child, column.column, {"InputCheckbox"}, column.input, fieldValues))
      return kErrCorrupt;
    insertColumns.push_back(std::move(column));
  }
  return DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

bool InsertGroupAction::Specification::Equals(const Action::Specification& other) const {
  if (!DataSourceAction::Specification::Equals(other)) return false;
  // The cast fails for any other kind of action, so the fields below are only compared between two
  // new-record builders.
  const auto* builder = dynamic_cast<const Specification*>(&other);
  if (builder == nullptr) return false;
  return SameText(headerOutput, builder->headerOutput) && SameText(footerOutput, builder->footerOutput) &&
         SameText(insertResponse, builder->insertResponse) && SameText(saveButtonTitle, builder->saveButtonTitle) &&
         SameText(resetButtonTitle, builder->resetButtonTitle) && SamePageFormat(pageFormat, builder->pageFormat) &&
         SameRecords(insertColumns, builder->insertColumns,
                     [](const builder::InsertColumn& a, const builder::InsertColumn& b) {
                       // The true compares the input and fixed kinds as well; the false leaves
                       // AllowMultiple out.
                       return SameColumn(a.column, b.column) && SameInput(a.input, b.input, true, false);
                     }) &&
         SameRecords(fieldValues, builder->fieldValues, SameFieldValue);
}

// ---- Search builder ----

size_t SearchGroupAction::Specification::GetObjectSize() const {
  return sizeof(*this) + RecordsSize(listJoins) + RecordsSize(detailsJoins) + RecordsSize(searchColumns) +
         RecordsSize(searchFieldValues) + RecordsSize(listColumns) + RecordsSize(sortColumns) +
         RecordsSize(detailColumns) + RecordsSize(detailFieldValues);
}

int SearchGroupAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                  Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrCorrupt;
  Element* search = FindChildElement(action, "SearchPageInfo");
  Element* list = FindChildElement(action, "ListPageInfo");
  Element* details = FindChildElement(action, "DetailsPageInfo");
  // All three pages are required, even if one has no columns of its own.
  if (search == nullptr || list == nullptr || details == nullptr) return kErrCorrupt;
  // The named list keeps its array alive for the whole method, so it can be passed to ReadInput in
  // both the search and the details loop.
  const auto checkbox = {"InputCheckBox", "InputCheckbox"};

  // The search page.
  if (!ReadOutput(search, "HeaderOutput", outputs, searchHeaderOutput) ||
      !ReadOutput(search, "FooterOutput", outputs, searchFooterOutput))
    return kErrCorrupt;
  ReadPageFormat(search, searchPageFormat);
  findButtonTitle = ChildText(search, "FindButtonTitle");
  searchResetButtonTitle = ChildText(search, "ResetButtonTitle");
  Element* columns = FindChildElement(search, "SearchPageColumns");
  if (columns == nullptr) return kErrCorrupt;
  {
    ElementIterator children(columns, "SearchPageColumn");
    for (Element* child = children.First(); child != nullptr; child = children.Next()) {
      builder::SearchColumn column;
      if (!ReadColumn(child, column.column)) return kErrCorrupt;
      const ZoText op = Attribute(child, "Operator");
      // A column without an Operator is valid and gets 0; the parser sees only texts that are not
      // empty.
      column.criteriaOperator = op.GetSize() == 0 ? 0 : ParseCriteriaOperator(op.GetTextEx());
      if (!ReadInput(child, column.column, checkbox, column.input, searchFieldValues)) return kErrCorrupt;
      searchColumns.push_back(std::move(column));
    }
  }

  // The list page.
  if (!ReadOutput(list, "HeaderOutput", outputs, listHeaderOutput) ||
      !ReadOutput(list, "FooterOutput", outputs, listFooterOutput) ||
      !ReadOutput(list, "NoResultsOutput", outputs, noResultsOutput))
    return kErrCorrupt;
  ReadPageFormat(list, listPageFormat);
  // Kept as text and not turned into a number, so Equals tells "10" from "010".
  maxRows = Attribute(list, "MaxRows");
  multiPage = Flag(list, "MultiPage");
  if ((columns = FindChildElement(list, "ListPageColumns")) == nullptr) return kErrCorrupt;
  {
    ElementIterator children(columns, "ListPageColumn");
    for (Element* child = children.First(); child != nullptr; child = children.Next()) {
      builder::ListColumn column;
      // A list column can only be shown. There is no fallback to an input as on the details page,
      // so a failed display rejects the file.
      if (!ReadColumn(child, column.column) || !ReadDisplay(child, column.display)) return kErrCorrupt;
      listColumns.push_back(std::move(column));
    }
  }
  // Sorting is optional, but once an OrderColumn is given it must name its column; table and owner
  // may be empty.
  if (Element* order = FindChildElement(list, "OrderColumns")) {
    ElementIterator children(order, "OrderColumn");
    for (Element* child = children.First(); child != nullptr; child = children.Next()) {
      builder::SortColumn column;
      column.name = ChildText(child, "ColumnName");
      if (column.name.GetSize() == 0) return kErrCorrupt;
      column.table = ChildText(child, "TableName");
      column.owner = ChildText(child, "TableOwner");
      // A column not marked ascending is descending, so the direction read is 1 or 2 and the 0 of
      // a fresh record does not remain.
      column.direction = Flag(child, "Ascending") ? 1 : 2;
      sortColumns.push_back(std::move(column));
    }
  }
  if (!ReadJoins(list, listJoins)) return kErrCorrupt;

  // The details page.
  if (!ReadOutput(details, "HeaderOutput", outputs, detailsHeaderOutput) ||
      !ReadOutput(details, "FooterOutput", outputs, detailsFooterOutput) ||
      !ReadOutput(details, "DeleteResponse", outputs, deleteResponse) ||
      !ReadOutput(details, "UpdateResponse", outputs, updateResponse))
    return kErrCorrupt;
  ReadPageFormat(details, detailsPageFormat);
  detailsSaveButtonTitle = ChildText(details, "SaveButtonTitle");
  detailsResetButtonTitle = ChildText(details, "ResetButtonTitle");
  deleteButtonTitle = ChildText(details, "DeleteButtonTitle");
  deleteFromTable = ChildText(details, "DeleteFromTable");
  // The file has no flag of its own for this: naming a table to delete from is what turns deleting
  // on.
  deleteEnabled = deleteFromTable.GetSize() != 0;
  if ((columns = FindChildElement(details, "DetailsPageColumns")) == nullptr) return kErrCorrupt;
  {
    ElementIterator children(columns, "DetailsPageColumn");
    for (Element* child = children.First(); child != nullptr; child = children.Next()) {
      builder::DetailColumn column;
      if (!ReadColumn(child, column.column)) return kErrCorrupt;
      // A column that can't be read as a display is tried as an input, and only when both fail is
      // the file rejected. If both are present and valid, the display wins and the column is not
      // editable.
      if (!ReadDisplay(child, column.display)) {
        // The failed attempt may already have set the kind or line breaks, so the display goes
        // back to its defaults before the column is used as an input.
        column.display = builder::Display();
        std::vector<builder::FieldValue> items;
        if (!ReadInput(child, column.column, checkbox, column.input, items)) return kErrCorrupt;
        column.editable = true;
        // The items are gathered apart and added only once the input was read in full, so a failed
        // column leaves none behind.
        detailFieldValues.insert(detailFieldValues.end(), items.begin(), items.end());
      }
      detailColumns.push_back(std::move(column));
    }
  }
  if (!ReadJoins(details, detailsJoins)) return kErrCorrupt;
  return DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

bool SearchGroupAction::Specification::Equals(const Action::Specification& other) const {
  if (!DataSourceAction::Specification::Equals(other)) return false;
  const auto* o = dynamic_cast<const Specification*>(&other);
  if (o == nullptr) return false;
  // This list and the next are paired by index, so a new text field must be added to both at the
  // same position. A mismatch would compare two different fields without any compile error.
  const ZoText* texts[] = {&searchHeaderOutput,     &searchFooterOutput,  &noResultsOutput,
                           &findButtonTitle,        &searchResetButtonTitle, &listHeaderOutput,
                           &listFooterOutput,       &detailsHeaderOutput, &detailsFooterOutput,
                           &deleteResponse,         &updateResponse,      &detailsSaveButtonTitle,
                           &detailsResetButtonTitle, &deleteButtonTitle,  &maxRows,
                           &deleteFromTable};
  const ZoText* otherTexts[] = {&o->searchHeaderOutput,     &o->searchFooterOutput,  &o->noResultsOutput,
                                &o->findButtonTitle,        &o->searchResetButtonTitle, &o->listHeaderOutput,
                                &o->listFooterOutput,       &o->detailsHeaderOutput, &o->detailsFooterOutput,
                                &o->deleteResponse,         &o->updateResponse,      &o->detailsSaveButtonTitle,
                                &o->detailsResetButtonTitle, &o->deleteButtonTitle,  &o->maxRows,
                                &o->deleteFromTable};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (!SameText(*texts[i], *otherTexts[i])) return false;
  }
  if (!SamePageFormat(searchPageFormat, o->searchPageFormat) || !SamePageFormat(listPageFormat, o->listPageFormat) ||
      !SamePageFormat(detailsPageFormat, o->detailsPageFormat) || multiPage != o->multiPage ||
      deleteEnabled != o->deleteEnabled)
    return false;
  // Adds the primary key to the shared column test for the search, list and details columns.
  auto sameColumn = [](const builder::Column& a, const builder::Column& b) {
    return SameColumn(a, b) && a.primaryKey == b.primaryKey;
  };
  auto sameSearch = [&](const builder::SearchColumn& a, const builder::SearchColumn& b) {
    // An equality operator also matches an operator of 1 on the other side.
    const bool sameOperator = a.criteriaOperator == b.criteriaOperator || a.criteriaOperator != kOperatorEqual ||
                              b.criteriaOperator == 1;
    return sameColumn(a.column, b.column) && sameOperator && SameInput(a.input, b.input, true, true);
  };
  auto sameList = [&](const builder::ListColumn& a, const builder::ListColumn& b) {
    return sameColumn(a.column, b.column) && SameDisplay(a.display, b.display);
  };
  auto sameSort = [](const builder::SortColumn& a, const builder::SortColumn& b) {
    const bool directionsDiffer = b.direction == 0 && a.direction != 0 && a.direction != 1;
    return SameText(a.name, b.name) && SameText(a.table, b.table) && SameText(a.owner, b.owner) && !directionsDiffer;
  };
  auto sameDetail = [&](const builder::DetailColumn& a, const builder::DetailColumn& b) {
    if (!sameColumn(a.column, b.column) || a.editable != b.editable) return false;
    // Only the half in use is compared: the input of an editable column or the display of one that
    // is shown. The other half holds just its defaults.
    return a.editable ? SameInput(a.input, b.input, false, true) : SameDisplay(a.display, b.display);
  };
  // The list items are compared here as one sequence for each page, since SameInput does not look
  // at them. The conditions stop at the first difference.
  return SameRecords(searchColumns, o->searchColumns, sameSearch) &&
         SameRecords(listColumns, o->listColumns, sameList) && SameRecords(sortColumns, o->sortColumns, sameSort) &&
         SameRecords(detailColumns, o->detailColumns, sameDetail) &&
         SameRecords(searchFieldValues, o->searchFieldValues, SameFieldValue) &&
         SameRecords(detailFieldValues, o->detailFieldValues, SameFieldValue) &&
         SameRecords(listJoins, o->listJoins, SameJoin) && SameRecords(detailsJoins, o->detailsJoins, SameJoin);
}

}  // namespace quorvel::zaf::actions
