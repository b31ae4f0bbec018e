/*
 * Runs a custom tag by calling a method on an object. The constructor looks the tag up in the tag
 * sets and keeps its definition; Evaluate then finds or creates the object, turns the tag's
 * attributes into arguments, invokes the method and writes the result to the output.
 * EvaluateCustomTag joins the two steps for one tag. If the lookup fails, the call stays undefined
 * and Evaluate returns false without recording an error.
 */
#include "zml/custom_tag_call.h"

#include "meta_object/handler.h"
#include "meta_object/object_errors.h"
#include "meta_object/types.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_objects.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/custom_tag_sets.h"
#include "zml/custom_tags.h"
#include "zml/engine.h"
#include "zml/object_calls.h"
#include "zml/render_variable.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml {

// Each early return comes before defined_ is set. The name needs two characters because the first
// is dropped before the lookup.
CustomTagCall::CustomTagCall(Request* request, const ZoText& name, CustomTagSets* sets) {
  if (request == nullptr || sets == nullptr || name.GetUsableDataSize() < 2) return;
  tagName_ = ZoText(name.GetTextEx() + 1, name.GetUsableDataSize() - 1);
  CustomTags* tags = sets->Find(tagName_, request->GetApplicationKey());
  if (tags == nullptr) return;
  if (const CustomTags::TagDef* tag = tags->FindTagDef(tagName_.GetTextEx())) {
    defined_ = true;
    encoding_ = tag->encoding;
    method_ = tag->method;
    kind_ = MethodKindOf(tag->methodType);
    const CustomTags::ObjectDef& object = *tag->object;
    objectType_ = object.type;
    objectName_ = object.name;
    user_ = object.user;
    password_ = object.password;
    passwordSetting_ = object.passwordSetting;
    systemObject_ = object.systemObject;
    variableName_ = object.variableName;
    scope_ = object.scope;
    for (size_t i = 0, n = tag->attributes.GetCount(); i < n; ++i) {
      const CustomTags::AttrDef* attribute = tag->attributes.GetAt(i);
      attributes_.push_back({attribute->name, attribute->required == "TRUE", attribute->defaultValue});
    }
  }
  // Pairs with Find, and is reached also when the set holds no definition for the tag.
  sets->Release(tags);
}

// Returns true only after the method has been invoked. Failures past the first check record an
// error on the request, and each path that has an object releases it.
bool CustomTagCall::Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                             SubstitutionFlags* flags, Request* request) const {
  if (valuesOnly || !defined_ || request == nullptr) return false;
  out->Clear();
  // Substitution rewrites its text, so it works on local copies and leaves the stored definition
  // as it is.
  ZoText variableName(variableName_);
  ZoText scope(scope_);
  SubstituteMetaTags(request, variableName, kWholeText, false, false, false, false);
  SubstituteMetaTags(request, scope, kWholeText, false, false, false, false);

  VariableStoreService* variables = request->GetVariableService();
  meta_object::Handler* object = nullptr;
  if (variables != nullptr && variableName.GetUsableDataSize() != 0) {
    // After a failed lookup the pointer is set to null, so that the object is created below.
    if (variables->GetObject(request, variableName, scope, &object) != 0) object = nullptr;
  }
  if (object == nullptr) {
    CreateObjectRequest record;
    record.handlerType = objectType_;
    record.objectId = objectName_;
    record.userName = user_;
    record.password = password_;
    // A named setting is read into the field that already holds the tag's own password.
    if (passwordSetting_.GetUsableDataSize() != 0) request->ReadSetting(passwordSetting_.GetTextEx(), record.password);
    record.systemObject = systemObject_;
    RequestObjects* objects = request->GetApplication().GetObjects();
    if (objects != nullptr) object = objects->CreateObjectInstance(variableName, scope, record, request);
  }
  if (object == nullptr) {
    // The error names the variable if the tag has one, otherwise the object.
    if (variableName.GetUsableDataSize() != 0) {
      request->AddError(meta_object::kErrLocateObject, variableName.GetTextEx());
    } else {
      request->AddError(meta_object::kErrInstanceNotCreated, objectName_.GetTextEx());
    }
    return false;
  }

  std::vector<ZoText> arguments;
  for (const Attribute& attribute : attributes_) {
    ZoText value;
    // Only a required attribute that the tag does not carry is an error. A missing optional one,
    // or one with an empty value, takes its default.
    if (!it->GetAttribute(attribute.name, 0, value, true) && attribute.required) {
      request->AddError(meta_object::kErrPrepareParameters, attribute.name.GetTextEx());
      object->Release();
      return false;
    }
    if (value.GetUsableDataSize() == 0) value = attribute.defaultValue;
    // Arguments are passed by position, so the order of attributes_ in the definition must match
    // the method's parameters.
    arguments.push_back(value);
  }

  meta_object::type::Object* result = nullptr;
  if (!InvokeObjectMethod(request, object, method_, kind_, arguments, {}, &result, tagName_)) {
    request->AddError(meta_object::kErrNoInvocation, objectName_.GetTextEx());
    // A failed call may still have set a result, which has to be released before the object it is
    // handed back to.
    if (result != nullptr) {
      result->ReleaseItem();
      object->Release(result);
    }
    object->Release();
    return false;
  }
  if (result != nullptr) {
    WideString text;
    result->GetValueAsString(text);
    // A text that is not empty is the output. Otherwise a result bound to a variable is looked up
    // by name and scope.
    const char* narrow = text.getCharPtr();
    if (narrow != nullptr && *narrow != 0) {
      *out = narrow;
    } else if (result->IsZeltoVariable() && variables != nullptr) {
      WideString name, variableScope;
      result->GetNameAndScope(name, variableScope);
      const char* n = name.getCharPtr();
      const char* s = variableScope.getCharPtr();
      // Only a value that is more than a text (a table, an object, a
      // document) is handed on by reference: an empty text prints nothing.
      if (variable::Variable* bound = variables->FindVariable(ZoText(n ? n : ""), ZoText(s ? s : ""), request)) {
        if (bound->GetType() != variable::kKindText) VariableStoreService::MakeReference(bound, *out);
        // The variable is released whether or not a reference to it was written.
        ReleaseVariable(bound);
      }
    }
    result->ReleaseItem();
    // The object takes its result back, so it must itself be released last.
    object->Release(result);
  }
  object->Release();
  if (flags != nullptr && flags->renderAsText && VariableStoreService::IsReference(*out)) {
    // The output is both the source and the target of the rendering, so the reference is copied
    // first.
    const ZoText reference(*out);
    RenderVariable(request, *it, reference, ZoText(), *out, htmlContext);
  }
  return true;
}

bool EvaluateCustomTag(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext, SubstitutionFlags* flags,
                       char*, Request* request) {
  // With valuesOnly nothing is looked up or run, so the object's method is not called.
  if (valuesOnly || it == nullptr) return false;
  const Engine* engine = request != nullptr ? Engine::Of(*request) : nullptr;
  // Without a request or an engine the sets are null; the constructor accepts that and Evaluate
  // then returns false.
  const CustomTagCall call(request, it->GetName(), engine != nullptr ? engine->GetCustomTagSets() : nullptr);
  return call.Evaluate(valuesOnly, out, it, htmlContext, flags, request);
}

}  // namespace quorvel::zml
