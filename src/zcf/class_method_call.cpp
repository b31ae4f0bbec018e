// A class method run inside the calling thread's request: its own method
// scope with the arguments and "this", a new frame of the execution stack,
// the caller's state saved around it, out-arguments written back and the
// return value handed over as a text value.
#include "meta_object/object_errors.h"
#include "request/object_values.h"
#include "request/page_text.h"
#include "request/request.h"
#include "request/request_objects.h"
#include "system/exceptions.h"
#include "variable/scope.h"
#include "variable/unique_key.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zaf/action_run.h"
#include "zaf/execution_stack.h"
#include "zcf/zcf_object.h"
#include "zml/substitute.h"

namespace quorvel::zcf {

namespace {

using meta_object::kErrNoActions;
using meta_object::kErrInstanceNotCreated;
using meta_object::kErrPrepareParameters;
using meta_object::kErrReturnDepth;
using meta_object::kErrSaveContext;
using meta_object::TypeDesc;
namespace type = meta_object::type;

ZoText Narrow(const WideString& text) {
  const char* narrow = text.getCharPtr();
  return ZoText(narrow != nullptr ? narrow : "");
}

unsigned ReadUnsigned(Request& request, const char* name) {
  ZoText value;
  request.ReadSetting(name, value);
  return static_cast<unsigned>(value.GetTextAsULong());
}

// The variable an argument is bound to ("<@VARPARAM NAME=.. SCOPE=..>").
bool BoundVariable(const type::Object& argument, ZoText& name, ZoText& scope) {
  WideString wideName, wideScope;
  if (argument.GetNameAndScope(wideName, wideScope) == 0) return false;
  name = Narrow(wideName);
  scope = Narrow(wideScope);
  return true;
}

// The text an in-argument hands to the method.
void ArgumentText(Request& request, VariableStoreService& service, const type::Object& argument, ZoText& out) {
  out.Clear();
  ZoText name, scope;
  if (argument.GetMetaItemType().GetKey() != TypeDesc::kVoid) {
    // The caller's value in the page's charset, as the caller's page had it.
    GetValueText(&argument, out, PageText(&request));
  } else if (BoundVariable(argument, name, scope)) {
    if (service.GetProtectedVariableText(&request, name, scope, out) != 0) out.Clear();
  } else {
    out = Narrow(argument.GetTag());
    SubstituteMetaTags(&request, out, kWholeText, false, false, false, false);
  }
}

// The method scope and the temporary keys of one call, removed whatever
// way the call ends.
class CallScope {
 public:
  CallScope(Request& request, VariableStoreService& service) : request_(request), service_(service) {
    GenerateUniqueKey(methodKey_, "__", nullptr);
    if (variable::VariableStore* store = request.GetWorkerStore()) store->CreateKey(methodKey_.GetTextEx(), false);
  }
  ~CallScope() {
    if (variable::VariableStore* store = request_.GetWorkerStore()) store->DeleteKeyNow(methodKey_.GetTextEx());
    if (madeRequestKey_) {
      service_.PurgeVariable(&request_, ZoText(), request_.GetRequestKey());
      request_.SetRequestKey(ZoText());
    }
    if (madeUserReference_) {
      ZoText user;
      request_.GetUserReference(user);
      service_.PurgeVariable(&request_, ZoText(), user);
      request_.SetUserReference(ZoText());
    }
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Keys for a request that runs without them (a release outside a page).
  void MakeMissingKeys() {
    if (request_.GetRequestKey().GetUsableDataSize() == 0) {
      ZoText key;
      GenerateUniqueKey(key, "__", request_.GetClientAddressCookie().GetTextEx());
      request_.SetRequestKey(key);
      if (variable::VariableStore* store = request_.GetWorkerStore()) store->CreateKey(key.GetTextEx(), false);
      madeRequestKey_ = true;
    }
    ZoText user;
    request_.GetUserReference(user);
    if (user.GetUsableDataSize() == 0) {
      GenerateUniqueKey(user, "__", request_.GetClientAddressCookie().GetTextEx());
      request_.SetUserReference(user);
      madeUserReference_ = true;
    }
  }

  const ZoText& Key() const { return methodKey_; }

 private:
  Request& request_;
  VariableStoreService& service_;
  ZoText methodKey_;
  bool madeRequestKey_ = false;
  bool madeUserReference_ = false;
};

// Restores the caller's context exactly once.
class ContextGuard {
 public:
  explicit ContextGuard(zaf::ActionRun& run) : run_(run) {}
  ~ContextGuard() { Restore(); }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;
  void Restore() {
    if (saved_) run_.RestoreContext();
    saved_ = false;
  }
  bool Save() { return saved_ = run_.SaveContext(); }

 private:
  zaf::ActionRun& run_;
  bool saved_ = false;
};

// The text the method gives back, by its return kind; read before the
// caller's context comes back.
void ReturnText(Request& request, VariableStoreService& service, const zaf::ActionFile::ClassMethod& method,
                const ZoText& methodKey, ZoText& out) {
  out.Clear();
  switch (method.returnKind) {
    case zaf::ActionFile::kReturnResult:
      out = ZoText(request.GetOutputBuffer().GetData(), request.GetOutputBuffer().GetDataSize());
      break;
    case zaf::ActionFile::kReturnStatic:
      out = method.returnStaticText;
      SubstituteMetaTags(&request, out, kWholeText, false, false, false, false);
      break;
    case zaf::ActionFile::kReturnVariable: {
      ZoText name(method.returnValueName);
      ZoText scope(method.returnValueScope == zaf::ActionFile::kScopeInstance ? request.GetInstanceKey() : methodKey);
      if (service.GetProtectedVariableText(&request, name, scope, out) != 0) out.Clear();
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool CallClassMethod(Request& request, ZCFObject* object, MethodCallArguments* call, type::Object** result) {
  if (call == nullptr || object == nullptr) {
    request.AddError(kErrNotFound, "");
    return false;
  }
  VariableStoreService* service = request.GetVariableService();
  zaf::ActionRun* run = zaf::ActionRun::Of(request);
  zaf::ExecutionStack* stack = run != nullptr ? &run->GetActionStack() : nullptr;
  if (service == nullptr || stack == nullptr) {
    request.AddError(kErrNotFound, "");
    return false;
  }
  const zaf::ActionFile::ClassMethod& method = call->GetMethod();
  CallScope scope(request, *service);

  // Parameters in.
  for (unsigned i = 0; i < call->GetCount(); ++i) {
    type::Object* argument = call->GetArgument(i);
    if (argument == nullptr) continue;
    ZoText name = Narrow(argument->GetParamName());
    ZoText value;
    if (call->GetDirection(i) != zaf::ActionFile::kOut) ArgumentText(request, *service, *argument, value);
    const zaf::ActionFile::MethodParameter* parameter = method.GetParameter(i);
    if (value.GetUsableDataSize() > 0 && parameter != nullptr && parameter->dataType != zaf::ActionFile::kAny &&
        parameter->dataType != request.GetValueKind(value)) {
      ZoText detail;
      detail.Format("Parameter %s doesn't match expected type.", name.GetTextEx());
      request.AddError(kErrPrepareParameters, detail.GetTextEx());
      return false;
    }
    ZoText key(scope.Key());
    if (service->AssignFromText(&request, name, key, value) != 0) {
      ZoText detail;
      detail.Format("Cannot set the parameter (%s) in the method scope.", name.GetTextEx());
      request.AddError(kErrPrepareParameters, detail.GetTextEx());
      return false;
    }
  }

  ContextGuard context(*run);
  if (!context.Save()) {
    request.AddError(kErrSaveContext, nullptr);
    return false;
  }
  request.SetInstanceKey(object->GetInstanceKey());
  request.SetMethodKey(scope.Key());
  // The tags see the call through its view.
  request.Actions().SetCurrentMethodCall(call);
  request.Actions().SetCurrentObject(object);
  request.GetOutputBuffer().Clear();
  request.Actions().SetPushResultsAllowed(false);

  ZoText thisName("this");
  ZoText thisScope(scope.Key());
  if (service->SetObjectVariable(&request, thisName, thisScope, object, nullptr, ObjectReleaseCallback(request),
                                 0) != 0) {
    request.AddError(kErrInstanceNotCreated, "method$this");
    return false;
  }
  zaf::ExecutionStack::Frame frame;
  frame.ownFile = object->GetClassFile();
  frame.resolvedPath = object->GetFilePath();
  frame.requestedPath = object->GetFilePath();
  frame.directory = object->GetFileDirectory();
  frame.callFrame = true;
  frame.className = object->GetClass() != nullptr ? object->GetClass()->name : object->GetClassName();
  zaf::ActionNode* root = method.GetActionTree();
  if (root == nullptr) {
    request.AddError(kErrNoActions, object->GetFilePath().GetTextEx());
    return false;
  }
  frame.current = root;
  frame.previous = root;
  scope.MakeMissingKeys();

  const bool ownStack = !stack->HasCurrentFile();
  if (ownStack) stack->Reset(ReadUnsigned(request, "returnDepth"), ReadUnsigned(request, "maxActions"));
  struct StackGuard {
    zaf::ExecutionStack* stack;
    bool clear;
    ~StackGuard() {
      if (clear) stack->Clear();
    }
  } stackGuard{stack, ownStack};
  if (!stack->Push(frame)) {
    request.AddError(kErrReturnDepth, nullptr);
    return false;
  }
  ZoText returnText;
  {
    struct FrameGuard {
      zaf::ExecutionStack* stack;
      ~FrameGuard() { stack->Pop(); }
    } frameGuard{stack};
    zaf::ActionNode* pending = nullptr;
    stack->NextAction(&pending);
    // The method runs even when the caller's loop was stopped (a release
    // after a failed page); the caller's loop sees the method's errors.
    struct StopFlag {
      Request& request;
      bool saved;
      ~StopFlag() { request.Actions().SetStopFlag(saved); }
    } stopFlag{request, request.Actions().IsStopped()};
    request.Actions().SetStopFlag(false);
    // A time-out passes on to the worker loop; the guards put the caller's
    // context back and remove the method scope on the way.
    run->RunActions();
  }
  ReturnText(request, *service, method, scope.Key(), returnText);
  request.WriteMethodVariables();
  context.Restore();

  // Parameters out.
  for (unsigned i = 0; i < call->GetCount(); ++i) {
    type::Object* argument = call->GetArgument(i);
    if (argument == nullptr || call->GetDirection(i) == zaf::ActionFile::kIn) continue;
    ZoText name = Narrow(argument->GetParamName());
    ZoText key(scope.Key());
    ZoText text;
    if (service->GetProtectedVariableText(&request, name, key, text) != 0) text.Clear();
    ZoText boundName, boundScope;
    if (argument->GetMetaItemType().GetKey() != TypeDesc::kVoid) {
      if (SetValueFromText(text, argument, PageText(&request)) != 0) {
        request.AddError(kErrPrepareParameters, name.GetTextEx());
        return false;
      }
    } else if (BoundVariable(*argument, boundName, boundScope)) {
      if (service->AssignFromText(&request, boundName, boundScope, text) != 0) {
        request.AddError(kErrPrepareParameters, name.GetTextEx());
        return false;
      }
    }
  }

  if (result != nullptr) {
    if (VariableStoreService::IsReference(returnText)) {
      // The method scope goes with the call: the value moves to a temporary
      // of the request scope that outlives it.
      ZoText temporary;
      request.MakeTempVariableName(temporary);
      ZoText requestKey(request.GetRequestKey());
      if (service->AssignFromText(&request, temporary, requestKey, returnText) == 0) {
        if (variable::Variable* copy = service->FindVariable(temporary, request.GetRequestKey(), &request)) {
          VariableStoreService::MakeReference(copy, returnText);
          variable::ReleaseVariable(copy);
        }
      }
    }
    *result = new type::Text(returnText);
  }
  return true;
}

}  // namespace quorvel::zcf
