/*
 * Walks an object's collection one item per run, keeping its place in the generator between runs.
 * Prepare takes the object from its variable, opens the collection and fixes the bounds; Execute
 * then stores one item, and GetNextNode sends control into the body for as long as the generator
 * still holds the object. When the items run out or a step fails, Execute calls Restart, which
 * closes the collection and drops the object, so GetNextNode leaves for the parent. Handler calls
 * on the collection are made under the object call lock, which is released before the body runs.
 */
#include "zaf/actions/object/meta_object_loop_action.h"

#include <list>

#include "meta_object/object_errors.h"
#include "request/object_call_lock.h"
#include "request/object_values.h"
#include "request/request.h"
#include "variable/variable_store_service.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_node.h"
#include "zaf/action_run.h"
#include "zaf/actions/for_action.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;
namespace type = meta_object::type;

bool MetaObjectLoopAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* loop = dynamic_cast<const Specification*>(&other);
  return loop && SameText(fObjectScope, loop->fObjectScope) && SameText(fObjectName, loop->fObjectName) &&
         SameText(fItemScope, loop->fItemScope) && SameText(fItemName, loop->fItemName) &&
         SameText(fStart, loop->fStart) && SameText(fStop, loop->fStop);
}

std::unique_ptr<Action::Generator> MetaObjectLoopAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource*) const {
  return std::make_unique<Generator>(request, this);
}

ActionNode* MetaObjectLoopAction::Specification::GetNextNode(ActionNode* previous, Request* request, bool&, ZoText&,
                                                             ZoText&) const {
  if (!fNode) return ActionNode::EndMarker();
  // Tested first: after a Break the generator can still hold its object, and the test below would
  // lead back into the body.
  if (NodeTypeCode(previous) == kTypeBreak) return fNode->parent;
  const ActionRun* run = ActionRun::Of(request);
  const Action::Generator* current = run != nullptr ? run->GetCurrentGenerator() : nullptr;
  // The current generator may belong to another action, so it must be this loop's own before its
  // kept state means anything.
  if (current != nullptr && current->GetSpecification() == this && current->IsKept() && fNode->firstChild) {
    return fNode->firstChild;
  }
  return fNode->parent;
}

bool MetaObjectLoopAction::Specification::ValidateStructure(ActionFile&) { return HasContainerChild(fNode); }

void MetaObjectLoopAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Objects Loop Action] ";
  detail.Clear();
}

int MetaObjectLoopAction::Specification::ReadElement(xml::dom1::Document* document, Element* action,
                                                     Element* outputs, Element* dataSources,
                                                     const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrBadFormat;
  xml::dom1::GetChildElementText(action, "ObjectScope", fObjectScope);
  xml::dom1::GetChildElementText(action, "ObjectName", fObjectName);
  xml::dom1::GetChildElementText(action, "ItemScope", fItemScope);
  xml::dom1::GetChildElementText(action, "ItemName", fItemName);
  xml::dom1::GetChildElementText(action, "Start", fStart);
  xml::dom1::GetChildElementText(action, "Stop", fStop);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- Generator ----

MetaObjectLoopAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, specification->GetKey().GetTextEx()),
      fLoopSpecification(specification) {}

// After Restart the object is null and nothing is left to do here.
MetaObjectLoopAction::Generator::~Generator() {
  if (fObject == nullptr) return;
  // Left open by a request that ended inside the body.
  if (fOpen) {
    // Closed also when the wait fails: what it frees is this walk's own.
    const ObjectCallLock lock(fRequest, fObject);
    fObject->CloseCollection(fContext);
  }
  fObject->Release();
}

int MetaObjectLoopAction::Generator::RecordStatus(int status, const char* detail) const {
  const int code = meta_object::StatusToError(status);
  RecordError(fRequest, code, detail);
  return code;
}

void MetaObjectLoopAction::Generator::Prepare() {
  Action::Generator::Prepare();
  // While the object is held, a further Prepare changes nothing. Start and Stop are therefore
  // evaluated once per loop, and a body that alters variables used in them does not move the
  // bounds.
  if (fObject != nullptr || fLoopSpecification == nullptr) return;
  const Specification& spec = *fLoopSpecification;
  ZoText name(spec.GetObjectName());
  ZoText scope(spec.GetObjectScope());
  ZoText start(spec.GetStart());
  ZoText stop(spec.GetStop());
  SubstituteMetaTags(fRequest, name);
  SubstituteMetaTags(fRequest, scope);
  SubstituteMetaTags(fRequest, start);
  SubstituteMetaTags(fRequest, stop);
  if (start.GetUsableDataSize() > 0) fStart = LeadingNumber(start);
  if (stop.GetUsableDataSize() > 0) fStop = LeadingNumber(stop);

  VariableStoreService* variables = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
  meta_object::Handler* object = nullptr;
  if (variables == nullptr || variables->GetObject(fRequest, name, scope, &object) != 0 || object == nullptr) {
    RecordError(fRequest, kErrNotFound, name.GetTextEx());
    return;
  }
  // The generator now owns this reference; Restart or the destructor gives it back.
  fObject = object;
  int prepared = 0;
  {
    // Each step of the walk is one call of a shared object; the body runs between them.
    const ObjectCallLock lock(fRequest, fObject);
    if (!lock.Held()) return;
    const int status = fObject->OpenCollection(fContext);
    // An object without a collection is no error: fOpen stays false, so Execute skips the body,
    // ends the loop and returns 0.
    if (status == meta_object::kStatusNoCollection) return;
    if (status != 0) {
      RecordStatus(status, name.GetTextEx());
      return;
    }
    fOpen = true;
    prepared = fObject->GetCollectionSize(fContext, fSize);
    // fPosition counts the items already passed. With Start 3, two items are skipped and fPosition
    // is 2, so the first Execute raises it to 3 and fetches the third item. An empty Start leaves
    // both at 0 and skips nothing.
    if (prepared == 0 && fStart != 0) {
      prepared = fObject->SkipItems(fContext, fStart - 1);
      fPosition = fStart - 1;
    }
  }
  if (prepared != 0) {
    RecordStatus(prepared, name.GetTextEx());
    // Closes the collection and clears fObject, so the Execute that follows returns kErrNotFound
    // instead of walking a half-prepared collection.
    Restart();
    return;
  }
  if (fRequest != nullptr) fRequest->Actions().SetInLoop(true);
  // A negative stop counts as past the end.
  if (fStop == 0 || static_cast<uint32_t>(fStop) > static_cast<uint32_t>(fSize)) fStop = fSize;
  // A Stop before Start is raised to Start. With Start 4, Stop 2 and six items, fStop becomes 4:
  // position 4 gets one pass and position 5 ends the loop.
  if (fStop < fStart) fStop = fStart;
}

int MetaObjectLoopAction::Generator::Execute() {
  if (fLoopSpecification == nullptr) return meta_object::kErrCollectionsUnsupported;
  if (fObject == nullptr) return kErrNotFound;
  const Specification& spec = *fLoopSpecification;
  int code = 0;
  ++fPosition;
  if (fOpen && fPosition <= fStop) {
    ZoText name(spec.GetItemName());
    ZoText scope(spec.GetItemScope());
    SubstituteMetaTags(fRequest, name);
    SubstituteMetaTags(fRequest, scope);
    std::list<type::Object*> items;
    int delivered = 0;
    // Starts as a failure, so a lock that was not obtained is reported like a refused fetch.
    int status = meta_object::kStatusAccess;
    {
      const ObjectCallLock lock(fRequest, fObject);
      if (lock.Held()) status = fObject->GetNextItems(fContext, 1, items, &delivered);
    }
    if (status != 0) {
      code = RecordStatus(status, spec.GetObjectName().GetTextEx());
    } else if (!items.empty()) {
      // Done after the lock is released; the item stays valid because it is given back only below.
      code = AssignObjectToVariable(items.front(), fRequest, name, scope, nullptr);
      if (code != 0) RecordError(fRequest, code, name.GetTextEx());
    }
    // Runs after a failed fetch or assignment too, so whatever the handler put in the list is
    // returned to it.
    for (type::Object* item : items) {
      item->ReleaseItem();
      fObject->Release(item);
    }
    // The object stays held here, which is what makes GetNextNode choose the body.
    if (code == 0) return 0;
  }
  // Reached at the normal end, with code 0, and after a failed pass, whose code is returned once
  // the loop is closed.
  if (fRequest != nullptr) fRequest->Actions().SetInLoop(false);
  Restart();
  return code;
}

int MetaObjectLoopAction::Generator::Restart() {
  if (fObject == nullptr) return 0;
  int code = 0;
  if (fOpen) {
    // Cleared before the close, so a failing close is not tried again.
    fOpen = false;
    const ObjectCallLock lock(fRequest, fObject);
    const int status = fObject->CloseCollection(fContext);
    if (status != 0) code = RecordStatus(status, fLoopSpecification->GetObjectName().GetTextEx());
  }
  fObject->Release();
  fObject = nullptr;
  // Zeroed so that the next Prepare starts a new walk with freshly evaluated bounds.
  fPosition = fStart = fStop = fSize = 0;
  return code;
}

void MetaObjectLoopAction::Generator::Describe(ZoText& out) const {
  const Specification& spec = *fLoopSpecification;
  out.Format("[Collection Object: NAME=%s SCOPE=%s; ", spec.GetObjectName().GetTextEx(),
             spec.GetObjectScope().GetTextEx());
  out.AppendFormat("ItemVar: NAME=%s SCOPE=%s; ", spec.GetItemName().GetTextEx(), spec.GetItemScope().GetTextEx());
  out.AppendFormat("Start: %s; Stop=%s;]", spec.GetStart().GetTextEx(), spec.GetStop().GetTextEx());
}

}  // namespace quorvel::zaf::actions
