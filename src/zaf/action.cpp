/*
 * Supplies the behaviour an action has unless its kind overrides it. ReadElement fills a
 * specification from the action's XML element and from the shared outputs it refers to. By default
 * a specification needs no connection, creates no generator and passes control back to its parent
 * node. The generator base holds what one run needs; it takes the result set's name and type from
 * the specification in Prepare and reports an error from Execute until a kind overrides it.
 */
#include "zaf/action.h"

#include <cstring>

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_node.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf {

using xml::dom1::Element;

bool SameText(const ZoText& a, const ZoText& b) {
  // Lengths are compared first, so memcmp never reads past the shorter text and is not called at
  // all for two empty ones.
  const size_t n = a.GetUsableDataSize();
  return n == b.GetUsableDataSize() && (n == 0 || std::memcmp(a.GetTextEx(), b.GetTextEx(), n) == 0);
}

bool SameText(const ZoText& a, const char* b) {
  // A null string counts as empty.
  const size_t n = b ? std::strlen(b) : 0;
  return n == a.GetUsableDataSize() && (n == 0 || std::memcmp(a.GetTextEx(), b, n) == 0);
}

// ---- Specification ----

Action::Specification::Specification(const Specification& other)
    : fResultsOutput(other.fResultsOutput),
      fNoResultsOutput(other.fNoResultsOutput),
      fErrorOutput(other.fErrorOutput),
      fComments(other.fComments),
      fAssignments(other.fAssignments),
      fName(other.fName),
      fPushResults(other.fPushResults),
      fContainerName(other.fContainerName),
      fExpanded(other.fExpanded),
      fNode(other.fNode) {}

Action::Specification::~Specification() = default;

const ErrorHandling& Action::Specification::GetErrorHandling() const {
  // One static record serves each specification without its own handling, so the returned
  // reference stays valid. Copies start this way too, as the copy constructor leaves
  // fErrorHandling unset.
  static const ErrorHandling kNone;
  return fErrorHandling ? *fErrorHandling : kNone;
}

bool Action::Specification::Equals(const Specification& other) const {
  if (GetTypeCode() != other.GetTypeCode()) return false;
  // Containers of the same type are equal here whatever their fields or children hold.
  if (IsContainer()) return true;
  if (!SameText(fResultsOutput, other.fResultsOutput) || !SameText(fErrorOutput, other.fErrorOutput) ||
      !SameText(fNoResultsOutput, other.fNoResultsOutput) || !SameText(fComments, other.fComments)) {
    return false;
  }
  // The readers never fill the global assignments, so they take no part.
  return fPushResults == other.fPushResults && fExpanded == other.fExpanded;
}

data_source::DataSource* Action::Specification::CreateDataSource(const data_source::DataSourceKinds&,
                                                                 Request*) const {
  return nullptr;
}

bool Action::Specification::IsSameDataSource(data_source::DataSource*) const { return true; }

bool Action::Specification::MatchesDataSource(data_source::DataSource*, Request*) const { return true; }

void Action::Specification::SelectDatabase(data_source::DataSource*, Request*) const {}

std::unique_ptr<Action::Generator> Action::Specification::CreateGenerator(Request*,
                                                                          data_source::DataSource*) const {
  return nullptr;
}

ActionNode* Action::Specification::GetNextNode(ActionNode*, Request*, bool&, ZoText&, ZoText&) const {
  // Going to the parent lets the container decide what follows; an action that is not in a tree
  // ends the run with the end marker.
  return fNode ? fNode->parent : ActionNode::EndMarker();
}

// Valid only for a leaf that has its node set, so a kind that may hold children must override
// this.
bool Action::Specification::ValidateStructure(ActionFile&) { return fNode && !fNode->firstChild; }

void Action::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Results Action] ";
  detail.Clear();
}

ZoText& Action::Specification::GetOutputText(ZoText& out, Request*) const {
  // A plain copy of the template; the request is not used.
  out = fResultsOutput;
  return out;
}

void Action::Specification::BeginRun(Request*) const {}

bool Action::Specification::GetPoolKey(ZoText& out) const {
  // The key depends on the type alone, so two actions of one kind share it unless the kind
  // overrides this.
  out.Format("%d", static_cast<int>(GetTypeCode()));
  return true;
}

int Action::Specification::ReadElement(xml::dom1::Document*, Element* action, Element* outputs, Element*,
                                       const NameMangler&) {
  if (!action) return kErrBadFormat;
  fPushResults = action->getAttribute("PushResults", "True");
  fExpanded = action->getAttribute("Expanded", "True");

  // Without a ResultSet element both fields keep their present values.
  if (Element* resultSet = xml::dom1::FindChildElement(action, "ResultSet")) {
    resultSet->getAttributeValue("Name", fResultSetName);
    resultSet->getAttributeValue("Type", fResultSetType);
  }
  xml::dom1::GetChildElementText(action, "Comments", fComments);

  // The action's element holds only references; the texts stand in the outputs element. For a
  // ResultsOutput with Ref "3", the element with ID "3" is looked up and its text goes to
  // fResultsOutput.
  struct OutputField {
    const char* element;
    ZoText* field;
  };
  const OutputField fields[] = {{"ResultsOutput", &fResultsOutput},
                                {"NoResultsOutput", &fNoResultsOutput},
                                {"ErrorOutput", &fErrorOutput}};
  for (const OutputField& output : fields) {
    Element* reference = xml::dom1::FindChildElement(action, output.element);
    // A missing reference is allowed and leaves the field as it was.
    if (!reference) continue;
    ZoText ref;
    reference->getAttributeValue("Ref", ref);
    Element* target = outputs ? xml::dom1::FindElementByAttribute(outputs, "ID", ref) : nullptr;
    // Also reached when there is a reference but no outputs element. Fields read before this point
    // keep their new values.
    if (!target) return kErrCorrupt;
    xml::dom1::GetElementText(target, *output.field);
  }
  return 0;
}

// ---- Generator ----

Action::Generator::Generator(Request* request, const Specification* specification,
                             data_source::DataSource* connection, const char* statement)
    : fRequest(request), fConnection(connection), fSpecification(specification), fStatement(statement) {}

Action::Generator::~Generator() = default;

int Action::Generator::Execute() { return kErrGeneral; }

// The constructor does not copy the result set's name and type, so both getters return empty texts
// until this has run.
void Action::Generator::Prepare() {
  if (!fSpecification) return;
  fResultSetName = fSpecification->GetResultSetName();
  fResultSetType = fSpecification->GetResultSetType();
}

// The array passed in is returned untouched; callers must look at code, which is set on each path,
// to tell success from failure.
variable::Array* Action::Generator::FetchResults(variable::Array* results, int& code) {
  code = 0;
  // Fetching from a connection belongs to the data-source base; no lent
  // connection reaches a generator of this framework's own actions.
  if (fConnection) code = kErrGeneral;
  return results;
}

void Action::Generator::Describe(ZoText& out) const { out.Clear(); }

}  // namespace quorvel::zaf
