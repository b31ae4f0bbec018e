/*
 * Evaluates the tags that create, call, walk, count and test objects. Tags on a collection find
 * the object's handler by variable name and scope, then hand that reference to an OpenCollection,
 * which opens the collection, takes the object's call lock separately for each step, and closes
 * and releases when it leaves scope. Items fetched from a collection go back through ReleaseItem
 * while their handler is still held. Failures are recorded on the request as errors or object
 * statuses, and the return value tells whether the tag was evaluated.
 */
#include "zml/tags/object_tags.h"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <vector>

#include "meta_object/handler.h"
#include "meta_object/types.h"
#include "request/object_call_lock.h"
#include "request/object_values.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_objects.h"
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/object_calls.h"
#include "zml/render_variable.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/control_flow_tags.h"

namespace quorvel::zml::tags {

namespace {

using meta_object::Handler;

// @OBJECTS fetches the items in batches of this many.
constexpr int kBatch = 8;

// Two steps in a fixed order: the item's own ReleaseItem runs first, while the pointer is still
// ours, and then the handler that delivered it takes it back. The handler reference must therefore
// still be held here.
void ReleaseItem(Handler* object, meta_object::type::Object* item) {
  item->ReleaseItem();
  object->Release(item);
}

// An object's reference and its open collection, given back however the
// tag ends.
class OpenCollection {
 public:
  // Each step of a walk is one call of a shared object; the tag's body runs
  // between them.
  OpenCollection(Request* request, Handler* object, const ZoText& name)
      : request_(request), object_(object), name_(name) {
    // Without the lock the open is not tried and status_ becomes the access status, so the
    // destructor later skips the close but still releases the object.
    const ObjectCallLock lock(request_, object_);
    status_ = lock.Held() ? object_->OpenCollection(collection_) : meta_object::kStatusAccess;
  }
  // Closes only what was opened, but gives the object reference back in either case, so callers
  // may return at any point after construction.
  ~OpenCollection() {
    if (status_ == 0) {
      // Closed also when the wait fails: what it frees is this walk's own.
      const ObjectCallLock lock(request_, object_);
      const int status = object_->CloseCollection(collection_);
      if (status != 0) RecordObjectStatus(request_, status, name_);
    }
    // Comes after the block above, so that the lock on the object has ended before the reference
    // it was made with is given up.
    object_->Release();
  }
  // Like Skip and Next, reports the access status when the lock is not held and then leaves its
  // output argument untouched, which is why callers set that to 0 beforehand.
  int Size(int& size) {
    const ObjectCallLock lock(request_, object_);
    return lock.Held() ? object_->GetCollectionSize(collection_, size) : meta_object::kStatusAccess;
  }
  int Skip(int count) {
    const ObjectCallLock lock(request_, object_);
    return lock.Held() ? object_->SkipItems(collection_, count) : meta_object::kStatusAccess;
  }
  // Whatever lands in items belongs to the caller, who must pass each one to ReleaseItem, also
  // when the returned status is an error.
  int Next(int count, std::list<meta_object::type::Object*>& items, int* delivered) {
    const ObjectCallLock lock(request_, object_);
    return lock.Held() ? object_->GetNextItems(collection_, count, items, delivered) : meta_object::kStatusAccess;
  }
  // A copy would close the same collection and release the same reference a second time.
  OpenCollection(const OpenCollection&) = delete;
  OpenCollection& operator=(const OpenCollection&) = delete;

  int GetOpenStatus() const { return status_; }

 private:
  Request* request_;
  // Owned: the reference obtained by FindObject is taken over here and must not be released by the
  // caller as well.
  Handler* object_;
  // Held by reference for the error text of the destructor, so the caller's name has to be
  // declared before the OpenCollection and outlive it.
  const ZoText& name_;
  meta_object::context::CollectionContext collection_;
  // The result of the open, 0 for success. It also decides whether the destructor has anything to
  // close.
  int status_;
};

// Returns null both when there is no variable store and when the look-up fails. A non-null result
// carries a reference that the caller must give up, here by way of OpenCollection.
Handler* FindObject(Request* request, const ZoText& name, const ZoText& scope) {
  VariableStoreService* variables = request->GetVariableService();
  Handler* object = nullptr;
  if (variables == nullptr || variables->GetObject(request, name, scope, &object) != 0) return nullptr;
  return object;
}

}  // namespace

QUORVEL_TAG_EVALUATE(CreateObjectTag) {
  // Objects are made only as the value of an assignment.
  return !valuesOnly;
}

QUORVEL_TAG_EVALUATE(CallMethodTag) {
  return Tag::CallMethod(this, valuesOnly, *out, *it, request, ZoText(), ZoText(), false, nullptr);
}

QUORVEL_TAG_EVALUATE(ObjectsTag) {
  if (valuesOnly) return false;
  out->Clear();
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  ZoText object, scope, itemVariable, itemScope, start, stop;
  ReadSubstituted(request, it, "OBJECT", 1, object);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ReadSubstituted(request, it, "ITEMVAR", 2, itemVariable);
  ReadSubstituted(request, it, "ITEMSCOPE", 0, itemScope);
  ReadAttribute(it, "START", 0, start);
  ReadAttribute(it, "STOP", 0, stop);
  // START and STOP are read without substitution. An absent value and a text that is no number
  // both give 0, which means no bound on that side.
  const long first = IsEmpty(start) ? 0 : std::atol(start.GetTextEx());
  const long last = IsEmpty(stop) ? 0 : std::atol(stop.GetTextEx());

  Handler* instance = FindObject(request, object, scope);
  if (instance == nullptr) {
    request->AddError(kErrNotFound, object.GetTextEx());
    return false;
  }
  OpenCollection collection(request, instance, object);
  if (collection.GetOpenStatus() != 0) {
    RecordObjectStatus(request, collection.GetOpenStatus(), object);
    return false;
  }
  int size = 0;
  int status = collection.Size(size);
  if (status == 0) {
    // Counts the items still to show. With 10 items, START 3 and STOP 7, due is first 7, then two
    // items are skipped and due drops to 5, giving items 3 to 7. A START beyond the end makes due
    // zero or negative and the loop does not run.
    long due = size;
    if (last != 0) due = std::min(last, due);
    if (first >= 2) {
      status = collection.Skip(static_cast<int>(first - 1));
      due -= first - 1;
    }
    LoopRun run(*request, *it, nullptr);
    run.SetEndOnErrors(false);
    bool more = status == 0;
    bool timedOut = false;
    // Twenty due items are fetched as 8, 8 and 4, so a batch never asks for more than STOP allows.
    for (long done = 0; more && done < due;) {
      std::list<meta_object::type::Object*> items;
      int delivered = 0;
      status = collection.Next(static_cast<int>(std::min<long>(kBatch, due - done)), items, &delivered);
      // A handler that gives no item and no error has no more to give.
      more = status == 0 && !items.empty();
      // Goes through the whole batch even after the loop has ended, since items not shown must be
      // released too.
      for (meta_object::type::Object* item : items) {
        if (more) {
          ++done;
          AssignObjectToVariable(item, request, itemVariable, itemScope, nullptr);
          // Counts passes from 1 and not positions in the collection: with START 3 the third item
          // runs with counter 1.
          run.SetCounter(static_cast<int32_t>(done));
          const LoopRun::Step next = run.Pass(body, flags->renderAsText, *htmlContext);
          // Overwriting the flag each pass loses nothing, because a time-out also clears more and
          // no further pass follows.
          timedOut = next == LoopRun::Step::kTimedOut;
          more = next == LoopRun::Step::kGoOn;
        }
        ReleaseItem(instance, item);
      }
    }
    if (timedOut) return false;
    *out = run.Output();
  }
  // Reports a failure of Size, Skip or Next alike. Output of the passes made before it is kept,
  // and the tag still counts as evaluated.
  if (status != 0) RecordObjectStatus(request, status, object);
  *htmlContext = false;
  return true;
}

QUORVEL_TAG_EVALUATE(NumObjectsTag) {
  *out = "0";
  ZoText object, scope;
  ReadSubstituted(request, it, "OBJECT", 1, object, valuesOnly);
  ReadSubstituted(request, it, "SCOPE", 0, scope, valuesOnly);
  // A missing object is no error here, unlike in ObjectsTag: the answer stays at the "0" set at
  // the start. The same "0" remains when the size cannot be read, but then the status is recorded.
  Handler* instance = FindObject(request, object, scope);
  if (instance == nullptr) return true;
  OpenCollection collection(request, instance, object);
  if (collection.GetOpenStatus() != 0) {
    RecordObjectStatus(request, collection.GetOpenStatus(), object);
    return false;
  }
  int size = 0;
  const int status = collection.Size(size);
  if (status == 0) {
    out->Format("%d", size);
  } else {
    RecordObjectStatus(request, status, object);
  }
  *htmlContext = false;
  return true;
}

QUORVEL_TAG_EVALUATE(ObjectAtTag) {
  if (valuesOnly) return false;
  out->Clear();
  ZoText object, scope, number;
  ReadSubstituted(request, it, "OBJECT", 1, object);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ReadSubstituted(request, it, "NUM", 0, number);
  Handler* holder = nullptr;
  // Fills two results that are given back separately: the holder may be set although no item was
  // found. The item has to go first, because releasing it calls the holder.
  meta_object::type::Object* item = Tag::GetCollectionItem(request, object, scope, number, &holder);
  if (item != nullptr) {
    WriteValue(request, *item, *out);
    ReleaseItem(holder, item);
  }
  if (holder != nullptr) holder->Release();
  if (item == nullptr) return false;
  *htmlContext = false;
  return true;
}

// Stores the empty object in a request variable under a fresh temporary name. When the output is
// wanted as text and holds a reference, that reference is rendered in its place.
QUORVEL_TAG_EVALUATE(NullObjectTag) {
  ZoText name;
  request->MakeTempVariableName(name);
  if (!Tag::AssignNullObject(this, valuesOnly, *out, *it, request, name, ZoText("request"), nullptr)) {
    request->AddError(meta_object::kErrInstanceNotCreated, "NULL object couldn't be created.");
    return false;
  }
  if (flags->renderAsText && VariableStoreService::IsReference(*out)) {
    // A copy is needed because RenderVariable reads the reference while writing its result to the
    // same out.
    const ZoText reference(*out);
    RenderVariable(request, *it, reference, ZoText(), *out, htmlContext);
  }
  return true;
}

// Has three results: empty when the variable is not found, "1" for an object variable without a
// handler, and "0" for an object with one or a variable of another kind.
QUORVEL_TAG_EVALUATE(IsNullObjectTag) {
  out->Clear();
  ZoText name, scope;
  ReadAttribute(it, "OBJECT", 1, name);
  ReadAttribute(it, "SCOPE", 2, scope);
  VariableStoreService* variables = request->GetVariableService();
  variable::Variable* found = nullptr;
  if (variables == nullptr || variables->LookupVariable(request, name, scope, &found, nullptr) != 0 ||
      found == nullptr) {
    return true;
  }
  const auto* object = found->GetType() == variable::kKindObject
                           ? static_cast<const variable::MetaObjectVariable*>(found)
                           : nullptr;
  *out = object != nullptr && object->GetHandler() == nullptr ? "1" : "0";
  // The look-up handed over a reference, so this must follow the last use of object, which points
  // into the same variable.
  ReleaseVariable(found);
  return true;
}

QUORVEL_TAG_EVALUATE(MetaObjectHandlersTag) {
  // Without the application's objects there are no handlers to list.
  RequestObjects* objects = request->GetApplication().GetObjects();
  const std::vector<RequestObjects::HandlerListing> handlers =
      objects != nullptr ? objects->ListHandlers() : std::vector<RequestObjects::HandlerListing>();
  // Row 0 takes the column headings and is not part of the row count, so data starts at row 1 and
  // an empty handler list still yields an array with headings.
  variable::Array array("", "", nullptr, handlers.size(), 3);
  array.SetCell(0, 1, "Name");
  array.SetCell(0, 2, "Type");
  array.SetCell(0, 3, "Path");
  size_t row = 1;
  for (const RequestObjects::HandlerListing& handler : handlers) {
    array.SetCell(row, 1, handler.name);
    array.SetCell(row, 2, handler.type);
    array.SetCell(row, 3, handler.path);
    ++row;
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

void RegisterObjectTags(TagRegistry& registry) {
  registry.RegisterClass("CreateObjectTag", &MakeTag<CreateObjectTag>);
  registry.RegisterClass("CallMethodTag", &MakeTag<CallMethodTag>);
  registry.RegisterClass("ObjectsTag", &MakeTag<ObjectsTag>);
  registry.RegisterClass("NumObjectsTag", &MakeTag<NumObjectsTag>);
  registry.RegisterClass("ObjectAtTag", &MakeTag<ObjectAtTag>);
  registry.RegisterClass("NullObjectTag", &MakeTag<NullObjectTag>);
  registry.RegisterClass("IsNullObjectTag", &MakeTag<IsNullObjectTag>);
  registry.RegisterClass("MetaObjectHandlersTag", &MakeTag<MetaObjectHandlersTag>);
}

}  // namespace quorvel::zml::tags
