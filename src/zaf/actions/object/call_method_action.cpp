/*
 * Runs a method of an object held in a request variable and moves values between variables and the
 * handler's value objects. ReadElement builds a list of typed parameters from XML; Prepare clones
 * it for one run, and Execute finds the object and hands both to CallMethod. CallMethod opens the
 * call, fills the inputs, invokes, then stores the result and the outputs. InvokeMethod serves
 * metatags: it builds the parameters from the handler's own description and joins the same
 * CallMethod path. Scope guards give records, values, references and open calls back on early
 * returns.
 */
#include "zaf/actions/object/call_method_action.h"

#include <new>
#include <string>

#include "codec/secret_mask.h"
#include "meta_object/object_errors.h"
#include "request/object_call_lock.h"
#include "request/object_values.h"
#include "request/page_text.h"
#include "request/request.h"
#include "request/running_statement.h"
#include "request/time_limit.h"
#include "string/ascii_compare.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using meta_object::Handler;
using meta_object::TypeDesc;
using xml::dom1::Element;
namespace type = meta_object::type;

namespace {

// Everything a handler can say about a method or a parameter.
constexpr unsigned long kAllInformation = 0xF;
// The error of a handler status the request's table does not know.
constexpr int kErrNoValueObject = -7;

ZoText Narrow(const WideString& text) {
  // A null from getCharPtr is turned into an empty text, so callers need no null test of their
  // own.
  const char* narrow = text.getCharPtr();
  return ZoText(narrow != nullptr ? narrow : "");
}

// An argument's unsubstituted text travels in the value's tag. The tag only
// carries it: each byte is one character there, so that any text, in any
// charset, comes back byte for byte.
WideString TagOf(const ZoText& text) {
  std::wstring wide;
  // Latin-1 maps each byte to the character of the same number: the UTF-8 pair C3 A9 travels as
  // the two characters 00C3 and 00A9, and TagText makes the same two bytes of them.
  PageTextToWide(text.GetTextEx(), text.GetUsableDataSize(), PageCharset::kLatin1, wide);
  return WideString(wide.c_str());
}

ZoText TagText(const WideString& tag) {
  std::string bytes;
  // A tag that cannot be turned back into Latin-1 bytes falls back to its ordinary narrow text
  // instead of being lost.
  if (!WideToPageText(tag.getWideCharPtr(), PageCharset::kLatin1, bytes)) return Narrow(tag);
  return ZoText(bytes.data(), bytes.size());
}

bool IsTrue(Element* element, const char* attribute) {
  ZoText value;
  element->getAttributeValue(attribute, value);
  return value == "True";
}

struct TypeName {
  const char* name;
  TypeDesc::Key key;
};

constexpr TypeName kTypeNames[] = {
    {"Void", TypeDesc::kVoid},         {"Int", TypeDesc::kInt},       {"Real", TypeDesc::kReal},
    {"String", TypeDesc::kString},     {"Char", TypeDesc::kChar},     {"Bool", TypeDesc::kBool},
    {"Date", TypeDesc::kDate},         {"Currency", TypeDesc::kCurrency}, {"Struct", TypeDesc::kStruct},
    {"Enum", TypeDesc::kEnum},         {"Object", TypeDesc::kObject},
};

TypeDesc::Key KeyOfTypeAttribute(const ZoText& text) {
  for (const TypeName& entry : kTypeNames) {
    if (text == entry.name) return entry.key;
  }
  // A Type that is missing or not in the table reads as Int instead of failing, so a misspelt type
  // in a file raises no error here.
  return TypeDesc::kInt;
}

// Whether a native type text marks a by-reference type: a "|" after its
// first character.
bool NativeIsByReference(const WideString& native) {
  const ZoText text = Narrow(native);
  // The length test keeps the + 1 inside the text. "x|y" gives true and "|xy" gives false, because
  // a bar in first place is not looked at.
  return text.GetUsableDataSize() > 1 && std::string(text.GetTextEx() + 1).find('|') != std::string::npos;
}

// The DATATYPE attribute of an argument whose first metatag is @VARPARAM
// (one pair of enclosing quotes removed); false when the first metatag is
// another one or there is none.
bool VarParamDataType(const ZoText& argument, std::string& out) {
  out.clear();
  const std::string text(argument.GetTextEx());
  const size_t open = text.find("<@");
  if (open == std::string::npos) return false;
  static const char kName[] = "VARPARAM";
  const size_t nameStart = open + 2;
  // sizeof counts the closing zero, so sizeof kName - 1 is 8, the length of the name. The size
  // test comes first because the text may end inside the name.
  if (text.size() < nameStart + sizeof kName - 1 ||
      _strnicmp(text.c_str() + nameStart, kName, sizeof kName - 1) != 0) {
    return false;
  }
  const size_t after = nameStart + sizeof kName - 1;
  // The name has to end here, or a longer name such as VARPARAMS would be taken for this one. Text
  // that stops right after the name is accepted.
  if (after < text.size() && text[after] != ' ' && text[after] != '\t' && text[after] != '>') return false;
  // The tag ends at the first ">" outside quotes.
  char quote = 0;
  size_t end = after;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  const std::string tag = text.substr(after, end - after);
  static const char kKey[] = "DATATYPE=";
  for (size_t i = 0; i + sizeof kKey - 1 <= tag.size(); ++i) {
    if (_strnicmp(tag.c_str() + i, kKey, sizeof kKey - 1) != 0) continue;
    // The key counts only at the start or after a blank, so that the tail of a longer attribute
    // name such as MYDATATYPE= is passed over.
    if (i > 0 && tag[i - 1] != ' ' && tag[i - 1] != '\t') continue;
    size_t start = i + sizeof kKey - 1;
    size_t stop;
    if (start < tag.size() && (tag[start] == '"' || tag[start] == '\'')) {
      stop = tag.find(tag[start], start + 1);
      ++start;
      if (stop == std::string::npos) stop = tag.size();
    } else {
      stop = tag.find_first_of(" \t", start);
      if (stop == std::string::npos) stop = tag.size();
    }
    // For <@VARPARAM DATATYPE='int'> the tag part is " DATATYPE='int'": the key matches at 1, the
    // opening quote is at 10 and the closing one at 14, so start is 11 and three characters, int,
    // are copied.
    out = tag.substr(start, stop - start);
    return true;
  }
  // The metatag is VARPARAM but names no type: true with an empty out, which lets InvokeMethod
  // fall back to the type name given by its caller.
  return true;
}

// Gives a handler's record back to it whatever way the scope ends.
template <class Record>
class HandlerRecord {
 public:
  explicit HandlerRecord(Handler* owner) : owner_(owner) {}
  ~HandlerRecord() { Reset(); }
  HandlerRecord(const HandlerRecord&) = delete;
  HandlerRecord& operator=(const HandlerRecord&) = delete;
  // The handler writes its record through this reference. A guard that already holds a record
  // needs Reset first, or the old pointer is overwritten and not given back.
  Record*& Slot() { return record_; }
  Record* operator->() const { return record_; }
  Record* Get() const { return record_; }
  void Reset() {
    if (record_ != nullptr) owner_->Release(record_);
    // Cleared so that the destructor after an explicit Reset does not release the record a second
    // time.
    record_ = nullptr;
  }

 private:
  Handler* owner_;
  Record* record_ = nullptr;
};

// Value objects of a metatag's call: each goes back to the handler,
// whatever way the call ends.
class HandlerValues {
 public:
  explicit HandlerValues(Handler* owner) : owner_(owner) {}
  ~HandlerValues() {
    for (type::Object* value : values_.Values()) owner_->Release(value);
    // Given back: the list must not delete them again.
    values_.Values().clear();
  }
  HandlerValues(const HandlerValues&) = delete;
  HandlerValues& operator=(const HandlerValues&) = delete;
  ParameterList& List() { return values_; }

 private:
  Handler* owner_;
  ParameterList values_;
};

// A call's result that goes back to the handler unless the caller takes it.
class ResultValue {
 public:
  explicit ResultValue(Handler* owner) : owner_(owner) {}
  ~ResultValue() {
    if (value_ == nullptr) return;
    // ReleaseItem is a call on the value itself, so it has to come before the value goes back to
    // the handler.
    value_->ReleaseItem();
    owner_->Release(value_);
  }
  ResultValue(const ResultValue&) = delete;
  ResultValue& operator=(const ResultValue&) = delete;
  type::Object** Slot() { return &value_; }
  // Ownership passes to the caller: the pointer is cleared, and the destructor then has nothing to
  // give back.
  type::Object* Take() {
    type::Object* value = value_;
    value_ = nullptr;
    return value;
  }

 private:
  Handler* owner_;
  type::Object* value_ = nullptr;
};

// The open method call, closed whatever way the call ends (a handler
// timeout unwinds through here).
class OpenCall {
 public:
  explicit OpenCall(Handler* object) : object_(object) {}
  ~OpenCall() { Close(); }
  OpenCall(const OpenCall&) = delete;
  OpenCall& operator=(const OpenCall&) = delete;
  meta_object::context::MethodCallContext& Context() { return context_; }
  // To be called only after OpenMethodCall has succeeded; until then Close does nothing, so a
  // failed open is not followed by a close.
  void Opened() { open_ = true; }
  void Close() {
    if (!open_) return;
    // Cleared before the handler is called, which makes a second Close, such as the one from the
    // destructor, do nothing.
    open_ = false;
    object_->CloseMethodCall(context_);
  }

 private:
  Handler* object_;
  meta_object::context::MethodCallContext context_;
  bool open_ = false;
};

// A method call that the request's time limit and the server's stop end:
// registered with the request for the call's length, it asks the handler
// to end the call from the request's watchdog thread.
class RunningCall : public CancellableStatement {
 public:
  RunningCall(Request* request, Handler* object, meta_object::context::MethodCallContext& call)
      : request_(request), object_(object), call_(call) {
    // Registration comes last, when the members are set, because the watchdog thread may call
    // CancelStatement from this moment on.
    if (request_ != nullptr) request_->BeginStatement(*this);
  }
  ~RunningCall() {
    if (request_ != nullptr) request_->EndStatement();
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;
  // Runs on the watchdog thread while InvokeMethod is still busy on the request's thread. It uses
  // only members that do not change after construction; keep it that way, or add locking.
  void CancelStatement() override { object_->CancelMethodCall(call_); }

 private:
  Request* request_;
  Handler* object_;
  meta_object::context::MethodCallContext& call_;
};

// One reference on an object, given back at the end of the scope.
class ObjectReference {
 public:
  // Takes over a reference that the caller already holds; it does not add one. Wrapping a pointer
  // without a reference of its own would release one too many.
  explicit ObjectReference(Handler* object) : object_(object) {}
  ~ObjectReference() {
    if (object_ != nullptr) object_->Release();
  }
  ObjectReference(const ObjectReference&) = delete;
  ObjectReference& operator=(const ObjectReference&) = delete;

 private:
  Handler* object_;
};

}  // namespace

// ---- ParameterList ----

bool ParameterList::CloneFrom(const ParameterList& other) {
  // The copy is all or nothing: a value that cannot be cloned empties the list and gives false.
  // The list is cleared before other is read, so other must not be this same list.
  Clear();
  for (const type::Object* value : other.values_) {
    type::Object* copy = value->Clone();
    if (copy == nullptr) {
      Clear();
      return false;
    }
    values_.push_back(copy);
  }
  return true;
}

void ParameterList::Clear() {
  for (type::Object* value : values_) {
    value->ReleaseItem();
    // Values are destroyed with plain delete, so this suits clones and values made here. Values
    // that belong to a handler have to leave the list first, as HandlerValues does in its
    // destructor.
    delete value;
  }
  values_.clear();
}

// ---- reading ----

void ReadTypeDescription(Element* element, TypeDesc& out) {
  // Starts from an empty description, so that nothing of an earlier read stays in out when an
  // attribute is missing.
  out.Clear();
  ZoText text;
  element->getAttributeValue("Type", text);
  const TypeDesc::Key key = KeyOfTypeAttribute(text);
  out.SetKey(key);
  if (key == TypeDesc::kEnum) {
    // The key alone does not create the enumeration's details; they have to exist before
    // GetEnumInfo can be filled. The same holds for MakeStruct below.
    out.MakeEnum();
    element->getAttributeValue("Enumeration", text);
    if (text.GetUsableDataSize() > 0) out.GetEnumInfo()->Deserialize(WideString(text.GetTextEx()));
  } else if (key == TypeDesc::kStruct) {
    out.MakeStruct();
    element->getAttributeValue("Members", text);
    if (text.GetUsableDataSize() > 0) out.GetStructInfo()->Deserialize(WideString(text.GetTextEx()));
  }
  if (IsTrue(element, "Reference")) out.SetRefType(TypeDesc::kByReference);
  if (IsTrue(element, "Array")) {
    element->getAttributeValue("ArrayInfo", text);
    // An element marked as an array but without ArrayInfo gets no array information and is then
    // handled like a single value.
    if (text.GetUsableDataSize() > 0) out.SetArrayInfo(WideString(text.GetTextEx()));
  }
  element->getAttributeValue("Description", text);
  if (text.GetUsableDataSize() > 0) out.SetName(WideString(text.GetTextEx()));
  element->getAttributeValue("NativeType", text);
  if (text.GetUsableDataSize() > 0) out.SetNativeType(WideString(text.GetTextEx()));
}

CallMethodAction::Specification::Specification(const Specification& other)
    : SpecificationOf(other),
      fMethodId(other.fMethodId),
      fInstanceName(other.fInstanceName),
      fInstanceScope(other.fInstanceScope),
      fResultName(other.fResultName),
      fResultScope(other.fResultScope),
      fResultType(other.fResultType) {
  // The list is held by a unique_ptr, so it is cloned value by value and the two specifications
  // share no parameter. A null list stays null, which CallMethod takes as a call without
  // parameters. A new field has to be added to this constructor by hand.
  if (other.fParameters) {
    fParameters = std::make_unique<ParameterList>();
    fParameters->CloneFrom(*other.fParameters);
  }
}

std::unique_ptr<Action::Generator> CallMethodAction::Specification::CreateGenerator(Request* request,
                                                                                   data_source::DataSource*) const {
  // The generator works from a pointer to this specification, so the specification has to outlive
  // it.
  return std::make_unique<Generator>(request, this);
}

void CallMethodAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Call Method Action] ";
  detail.Clear();
}

int CallMethodAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrCorrupt;
  ReadObjectPart(action);
  ZoText text;
  action->getAttributeValue("MethodID", text);
  fMethodId = WideString(text.GetTextEx());

  Element* instance = xml::dom1::FindChildElement(action, "ObjectInstance");
  if (instance == nullptr) return kErrCorrupt;
  xml::dom1::GetChildElementText(instance, "Name", fInstanceName);
  xml::dom1::GetChildElementText(instance, "Scope", fInstanceScope);

  // MethodResult may be missing: the result name then stays empty, and CallMethod stores no
  // result. ObjectInstance and CallParameterList are required.
  if (Element* result = xml::dom1::FindChildElement(action, "MethodResult")) {
    ReadTypeDescription(result, fResultType);
    xml::dom1::GetChildElementText(result, "Name", fResultName);
    xml::dom1::GetChildElementText(result, "Scope", fResultScope);
  }

  Element* list = xml::dom1::FindChildElement(action, "CallParameterList");
  if (list == nullptr) return kErrCorrupt;
  xml::dom1::ElementIterator items(list, "CallParameterItem");
  for (Element* item = items.First(); item != nullptr; item = items.Next()) {
    const int read = ReadParameterItem(item);
    // The first bad item ends the read with its error; items before it are already in fParameters.
    if (read != 0) return read;
  }
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// Reads one parameter in one of three forms: bound to a variable, given as text with metatags, or
// given as a literal. Only the bound form can be an output, because only it names a place to write
// to; the other two are set to kParamIn.
int CallMethodAction::Specification::ReadParameterItem(Element* item) {
  ZoText name, direction;
  xml::dom1::GetChildElementText(item, "Name", name);
  xml::dom1::GetChildElementText(item, "Direction", direction);
  TypeDesc desc;
  ReadTypeDescription(item, desc);
  // The unique_ptr owns the value until it is appended, so each error return below frees it.
  std::unique_ptr<type::Object> value(meta_object::CreateObjectOfType(desc));
  if (!value) return kErrNoValueObject;
  if (IsTrue(item, "Optional")) {
    value->SetOptional(true);
    // An optional parameter counts as left out unless the file marks it Specified.
    if (!IsTrue(item, "Specified")) value->SetOptionalNotSpecified(true);
  }
  if (IsTrue(item, "Variant")) value->SetVariant(true);
  value->SetParamName(WideString(name.GetTextEx()));

  if (Element* bound = xml::dom1::FindChildElement(item, "CallParameterVariable")) {
    ZoText variable, scope;
    xml::dom1::GetChildElementText(bound, "Name", variable);
    xml::dom1::GetChildElementText(bound, "Scope", scope);
    value->SetNameAndScope(WideString(variable.GetTextEx()), WideString(scope.GetTextEx()));
    // Only the exact spellings count.
    if (SameText(direction, "OutBound")) {
      value->SetDirection(meta_object::kParamOut);
    } else if (SameText(direction, "InOutBound")) {
      value->SetDirection(meta_object::kParamInOut);
    } else {
      value->SetDirection(meta_object::kParamIn);
    }
  } else {
    Element* given = xml::dom1::FindChildElement(item, "CallParameterValue");
    if (given == nullptr) return kErrCorrupt;
    ZoText tag;
    xml::dom1::GetChildElementText(given, "VariableName", tag);
    if (tag.GetUsableDataSize() > 0) {
      // The text is kept unsubstituted, because metatags have a value only within a request;
      // PrepareInputValue substitutes them at run time.
      value->SetTag(TagOf(tag));
    } else {
      ZoText literal;
      // A missing Value element is an error, while an empty one is accepted: no value is set, and
      // PrepareInputValue raises the empty flag for it.
      if (!xml::dom1::GetChildElementText(given, "Value", literal)) return kErrCorrupt;
      if (literal.GetUsableDataSize() > 0) value->SetValueAsText(literal.GetTextEx());
    }
    value->SetDirection(meta_object::kParamIn);
  }
  // Created with the first item, so an empty CallParameterList leaves the pointer null.
  if (!fParameters) fParameters = std::make_unique<ParameterList>();
  fParameters->Append(value.release());
  return 0;
}

// ---- running ----

CallMethodAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr), fCallSpecification(specification) {}

CallMethodAction::Generator::~Generator() = default;

void CallMethodAction::Generator::Prepare() {
  Action::Generator::Prepare();
  fParameters.Clear();
  if (fCallSpecification != nullptr && fCallSpecification->GetParameters() != nullptr) {
    // Each run works on its own clones, since a call writes values into the list while the
    // specification stays as it was read. A failed clone leaves the list empty, which the size
    // test in Execute then notices.
    fParameters.CloneFrom(*fCallSpecification->GetParameters());
  }
}

int CallMethodAction::Generator::Execute() {
  if (fCallSpecification == nullptr) return kErrNotFound;
  const Specification& spec = *fCallSpecification;
  // Substitution rewrites a text in place, so it is done on copies and the specification keeps its
  // metatags for the next run.
  ZoText resultName(spec.GetResultName());
  ZoText resultScope(spec.GetResultScope());
  SubstituteMetaTags(fRequest, resultName);
  SubstituteMetaTags(fRequest, resultScope);

  ZoText instanceName(spec.GetInstanceName());
  ZoText instanceScope(spec.GetInstanceScope());
  SubstituteMetaTags(fRequest, instanceName);
  SubstituteMetaTags(fRequest, instanceScope);
  // Errors carry the instance name as written in the file, before substitution.
  const char* detail = spec.GetInstanceName().GetTextEx();
  Handler* object = nullptr;
  VariableStoreService* variables = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
  if (variables == nullptr || variables->GetObject(fRequest, instanceName, instanceScope, &object) != 0 ||
      object == nullptr) {
    RecordError(fRequest, meta_object::kErrNoInvocation, detail);
    RecordError(fRequest, kErrNotFound, detail);
    return kErrNotFound;
  }
  ObjectReference hold(object);
  const ParameterList* declared = spec.GetParameters();
  // The sizes differ when Prepare has not run or its cloning failed. Calling with a short list
  // would pass the wrong arguments, so the run stops here.
  if (declared != nullptr && declared->Size() != fParameters.Size()) {
    RecordError(fRequest, meta_object::kErrMethodCall, detail);
    return meta_object::kErrMethodCall;
  }
  // Declared after hold and therefore destroyed before it: the result goes back to the object
  // while the reference is still held.
  ResultValue result(object);
  return CallMethod(object, spec.GetMethodId(), declared != nullptr ? &fParameters : nullptr,
                    spec.GetResultType(), result.Slot(), resultName, resultScope, spec.GetInstanceName());
}

// Translates the handler's status in one place, so that the code recorded in the request and the
// code returned to the caller are the same.
int CallMethodAction::Generator::RecordStatus(int status, const ZoText& detail) const {
  const int code = meta_object::StatusToError(status);
  RecordError(fRequest, code, detail.GetTextEx());
  return code;
}

// Runs one open, prepare, invoke, store and close cycle and gives 0 or an error code. A null
// parameters means that PrepareMethodCall is skipped. Whatever lands in *result belongs to the
// caller, also when a later step fails.
int CallMethodAction::Generator::CallMethod(Handler* object, const WideString& methodId, ParameterList* parameters,
                                            const TypeDesc& resultType, type::Object** result,
                                            const ZoText& resultName, const ZoText& resultScope,
                                            const ZoText& detail) {
  if (object == nullptr) return kErrNotFound;
  if (object->GetHandlerInfo() == nullptr) return meta_object::kErrNoInvocation;
  // A shared object runs one call at a time.
  const ObjectCallLock lock(fRequest, object);
  if (!lock.Held()) return meta_object::kErrHandlerAccess;
  int code = 0;
  // Declared after the lock, so on each way out the call is closed while the object is still
  // locked.
  OpenCall call(object);
  int status = object->OpenMethodCall(call.Context(), methodId);
  if (status != 0) return RecordStatus(status, detail);
  call.Opened();
  if (parameters != nullptr) {
    // The handler gets the list in PrepareMethodCall, so the inputs have to be filled before that.
    code = PrepareInputValues(*parameters);
    if (code != 0) {
      RecordError(fRequest, meta_object::kErrPrepareParameters, detail.GetTextEx());
      return code;
    }
    status = object->PrepareMethodCall(call.Context(), parameters->Values());
    if (status != 0) return RecordStatus(status, detail);
  }
  status = object->SetReturnDataType(call.Context(), resultType);
  // A refused return type does not end the call: the method still runs, but the code kept here
  // prevents the result and the outputs from being stored.
  if (status != 0) code = RecordStatus(status, detail);

  meta_object::MethodInvokeStatus invoked;
  {
    // The inner block ends the registration right after the invocation. Without it the watchdog
    // could cancel through a context that has already been closed.
    RunningCall running(fRequest, object, call.Context());
    status = object->InvokeMethod(call.Context(), invoked, result);
  }
  // A call that the time limit ended fails with the limit, as a pause or a
  // statement does; what the end threw into the call says nothing more.
  if (fRequest != nullptr && TimeLimit(*fRequest).Stop()) return kErrRequestTimeout;
  if (status != 0) {
    code = RecordStatus(status, detail);
    // The status's own code is recorded but not returned. The returned code tells a method that
    // the handler reports as not implemented, invoked.code 1, from other failures.
    code = invoked.code == 1 ? meta_object::kErrNotImplemented : meta_object::kErrInvokeMethod;
    RecordError(fRequest, code, detail.GetTextEx());
    if (invoked.code != 0 && (!invoked.message.isEmpty() || !invoked.source.isEmpty()) && fRequest != nullptr) {
      fRequest->AddError(0, meta_object::kErrInvokeMethod, 0, Narrow(invoked.source).GetTextEx(),
                         Narrow(invoked.message).GetTextEx());
    }
  }
  if (code == 0) {
    // An empty result name means that no variable wants the result; it then stays with the
    // caller's guard.
    if (result != nullptr && *result != nullptr && resultName.GetUsableDataSize() > 0) {
      (*result)->SetNameAndScope(WideString(resultName.GetTextEx()), WideString(resultScope.GetTextEx()));
      code = StoreValue(**result);
    }
    // Outputs are written only after the result has been stored, so a failed result leaves the
    // bound variables untouched.
    if (code == 0 && parameters != nullptr) code = WriteBackParameters(*parameters);
  }
  call.Close();
  return code;
}

int CallMethodAction::Generator::PrepareInputValues(ParameterList& parameters) const {
  for (type::Object* parameter : parameters.Values()) {
    // An output-only parameter carries nothing into the call, so its variable is neither read nor
    // created.
    if (parameter->GetDirection() == meta_object::kParamOut) continue;
    const int code = PrepareInputValue(*parameter);
    if (code != 0) {
      WriteParameterError(*parameter);
      // Stops at the first failure; the parameters after it stay unprepared, so the list must not
      // be used for a call.
      return code;
    }
  }
  return 0;
}

int CallMethodAction::Generator::PrepareInputValue(type::Object& parameter) const {
  if (!parameter.IsTagged()) {
    // A value given in the file, or none.
    ZoText text;
    parameter.GetValueAsText(text);
    // An untagged value keeps what the file gave it; only the flag is set, which marks a parameter
    // whose text is empty.
    parameter.SetParamEmptyFlag(text.GetUsableDataSize() == 0);
    return 0;
  }
  parameter.SetParamEmptyFlag(false);
  if (parameter.GetMetaItemType().GetKey() == TypeDesc::kVoid) return 0;
  VariableStoreService* variables = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
  if (variables == nullptr) return meta_object::kErrPrepareParameters;

  if (parameter.IsZeltoVariable()) {
    WideString wideName, wideScope;
    parameter.GetNameAndScope(wideName, wideScope);
    const ZoText name = Narrow(wideName);
    const ZoText scope = Narrow(wideScope);
    variable::Variable* bound = variables->FindVariable(name, scope, fRequest);
    if (bound == nullptr) {
      // A variable that does not exist yet is created with empty text and looked up again, so an
      // unset input is passed as an empty value. Only when the second lookup also fails is it an
      // error.
      variables->AssignFromText(fRequest, name, scope, ZoText());
      bound = variables->FindVariable(name, scope, fRequest);
      if (bound == nullptr) return meta_object::kErrPrepareParameters;
    }
    const int code = AssignVariableToObject(bound, &parameter, PageText(fRequest));
    // The variable is released before the code is returned, so a failed assignment gives it back
    // too.
    variable::ReleaseVariable(bound);
    return code;
  }

  // Only this copy is substituted; the tag keeps its metatags, so the same parameter can be
  // prepared again.
  ZoText text = TagText(parameter.GetTag());
  SubstituteMetaTags(fRequest, text);
  if (text.GetUsableDataSize() == 0) parameter.SetParamEmptyFlag(true);
  if (parameter.GetMetaItemType().GetKey() == TypeDesc::kObject) {
    // Objects travel as references to the variables that hold them.
    if (!VariableStoreService::IsReference(text)) return meta_object::kErrPrepareParameters;
    // Gives the variable behind the reference, which has to be released after use like the one
    // found by name above.
    variable::Variable* holder = variables->ResolveReference(text, fRequest);
    if (holder == nullptr) return meta_object::kErrPrepareParameters;
    const int code = AssignVariableToObject(holder, &parameter, PageText(fRequest));
    variable::ReleaseVariable(holder);
    return code;
  }
  return SetValueFromText(text, &parameter, PageText(fRequest));
}

int CallMethodAction::Generator::StoreValue(type::Object& value) const {
  // Only a value with a variable's name and scope can be stored. CallMethod sets them on the
  // result just before; bound parameters have them from ReadParameterItem.
  if (!value.IsZeltoVariable()) return meta_object::kErrPrepareParameters;
  WideString wideName, wideScope;
  value.GetNameAndScope(wideName, wideScope);
  const ZoText name = Narrow(wideName);
  const ZoText scope = Narrow(wideScope);
  const TypeDesc& desc = value.GetMetaItemType();
  ZoText shown;
  // A plain Void has nothing to assign, and only the change is noted, with an empty text. Void
  // with array information counts as a value and needs a name.
  if (desc.GetKey() != TypeDesc::kVoid || desc.GetArrayInfo() != nullptr) {
    if (name.GetUsableDataSize() == 0) return meta_object::kErrPrepareParameters;
    const int code = AssignObjectToVariable(&value, fRequest, name, scope, nullptr);
    if (code != 0) return code;
    GetValueText(&value, shown, PageText(fRequest));
  }
  // Mind the order: scope comes before name here, the reverse of AssignObjectToVariable above.
  if (fRequest != nullptr) fRequest->NoteChangedVariable(scope, name, shown);
  return 0;
}

int CallMethodAction::Generator::WriteBackParameters(ParameterList& parameters) const {
  int code = 0;
  for (type::Object* parameter : parameters.Values()) {
    // After a failure the loop still goes on, but only to release. With three outputs of which the
    // second fails, the first is stored, the third is not, and ReleaseItem runs on all three.
    if (code == 0 && parameter->GetDirection() != meta_object::kParamIn && parameter->IsTagged()) {
      code = StoreValue(*parameter);
      if (code != 0) WriteParameterError(*parameter);
    }
    parameter->ReleaseItem();
  }
  return code;
}

void CallMethodAction::Generator::WriteParameterError(const type::Object& parameter) const {
  // Names the parameter in the debug output only; the error code itself goes back through the
  // caller.
  ZoText line("[Error] Parameter ");
  line += Narrow(parameter.GetParamName());
  WriteDebugLine(fRequest, line);
}

void CallMethodAction::Generator::Describe(ZoText& out) const {
  out.Clear();
  if (fCallSpecification == nullptr) return;
  const Specification& spec = *fCallSpecification;
  out = "[Invocation of method \"";
  out += Narrow(spec.GetMethodId());
  out += "\" of object \"";
  out += spec.GetIdentity().GetIdentity().c_str();
  out += ":";
  out += spec.GetInstanceScope();
  out += "$";
  out += spec.GetInstanceName();
  out += "\" with parameters [";
  if (!fParameters.Empty()) {
    // The log shows the values the call would get; the call prepares them
    // again.
    ParameterList shown;
    // PrepareInputValues writes into the values it is given, so the log works on clones and
    // fParameters stays as Prepare left it.
    shown.CloneFrom(fParameters);
    const int code = PrepareInputValues(shown);
    // A parameter that cannot be prepared is recorded as an error, but the description is still
    // written to its end.
    if (code != 0) RecordError(fRequest, code, spec.GetInstanceName().GetTextEx());
    unsigned position = 0;
    for (const type::Object* parameter : shown.Values()) {
      ++position;
      if (position > 1) out += ", ";
      ZoText name = Narrow(parameter->GetParamName());
      // Positions count from 1, so an unnamed second parameter is shown as param2.
      if (name.GetUsableDataSize() == 0) name.Format("param%u", position);
      out += name;
      out += "=";
      // The name is tested before the type and the value are looked at, so a matching name shows
      // the mask for objects as well.
      if (codec::LooksLikeSecretName(name)) {
        out += codec::kSecretMask;
      } else if (parameter->GetMetaItemType().GetKey() == TypeDesc::kObject) {
        // Never an address: the variable that holds the object.
        out += TagText(parameter->GetTag());
      } else {
        WideString value;
        parameter->GetDesc(value);
        out += Narrow(value);
      }
    }
  }
  out += "]";
}

// ---- the metatags' entry ----

bool CallMethodAction::Generator::InvokeMethod(Handler* object, const WideString& methodName,
                                               meta_object::MethodType kind, const std::vector<ZoText>& arguments,
                                               const std::vector<ZoText>& typeNames, type::Object** result,
                                               const ZoText& objectName) {
  // The slot is cleared first, so the caller finds null on each early return. False means that the
  // method could not be looked up; after that the answer is true, and a failure of the call itself
  // is not told by it.
  if (result != nullptr) *result = nullptr;
  if (object == nullptr) {
    RecordError(fRequest, kErrNotFound, objectName.GetTextEx());
    return false;
  }
  const ZoText none;
  // The description and the call are one call of a shared object.
  const ObjectCallLock lock(fRequest, object);
  if (!lock.Held()) return false;
  // Introspection stays open while the method and its parameters are described, so each return up
  // to CloseIntrospect below has to close it.
  int status = object->OpenIntrospect(object->GetIdentity().GetIdentity().c_str());
  if (status != 0) {
    RecordStatus(status, none);
    return false;
  }
  WideString methodId;
  {
    std::list<TypeDesc*> types;
    for (const ZoText& name : typeNames) {
      // BuildMethodID wants a list of pointers, so the descriptions are allocated here and deleted
      // right after the call, before its status is looked at.
      types.push_back(new TypeDesc(WideString(name.GetTextEx()), TypeDesc::kByValue, false));
    }
    status = object->BuildMethodID(methodId, methodName, kind, &types, false);
    for (TypeDesc* desc : types) delete desc;
    if (status != 0) RecordStatus(status, none);
  }
  HandlerRecord<meta_object::info::MethodInfo> method(object);
  status = object->GetMethodInfo(methodId, kAllInformation, method.Slot(), 0);
  if (status != 0 || method.Get() == nullptr) {
    ZoText detail("Couldn't find info for method ");
    detail += Narrow(methodName);
    // A handler may answer 0 and still give no record; kStatusIntrospection then stands in, so
    // that an error is recorded in this case too.
    RecordStatus(status != 0 ? status : meta_object::kStatusIntrospection, detail);
    object->CloseIntrospect();
    return false;
  }

  const TypeDesc resultType = method->returnType;
  HandlerValues parameters(object);
  for (int j = 0; j < method->parameterCount; ++j) {
    HandlerRecord<meta_object::info::ParamInfo> info(object);
    status = object->GetParamInfo(methodId, static_cast<unsigned>(j), kAllInformation, info.Slot(), 0);
    if (status != 0 || info.Get() == nullptr) {
      if (status != 0) RecordStatus(status, none);
      continue;
    }
    const size_t n = static_cast<size_t>(j);
    TypeDesc parameterType = info->type;
    std::string typeName;
    // A variant parameter takes the type that the argument's VARPARAM names, or the caller's type
    // name when DATATYPE is missing or empty. With neither, the described type stays.
    if (info->variant && n < arguments.size() && VarParamDataType(arguments[n], typeName)) {
      if (typeName.empty() && n < typeNames.size()) typeName = typeNames[n].GetTextEx();
      if (!typeName.empty()) {
        WideString wideTypeName(typeName.c_str());
        // Read from the described type, because the replacement below starts as by value and would
        // lose the reference.
        const bool byReference = NativeIsByReference(info->type.GetNativeType());
        parameterType = TypeDesc(wideTypeName, TypeDesc::kByValue, false);
        WideString native;
        status = object->BuildNativeType(native, wideTypeName, byReference);
        if (status != 0) RecordStatus(status, none);
        // When the handler cannot build a native type for the new name, the described one is kept.
        parameterType.SetNativeType(status == 0 && !native.isEmpty() ? native : info->type.GetNativeType());
        if (byReference) parameterType.SetRefType(TypeDesc::kByReference);
      }
    }
    type::Object* value = meta_object::CreateObjectOfType(parameterType);
    if (value == nullptr) continue;
    value->SetDirection(info->direction);
    value->SetParamName(info->name);
    value->SetOptional(info->optional);
    value->SetVariant(info->variant);
    if (n < arguments.size()) {
      // The argument goes in unsubstituted, and PrepareInputValue substitutes it within
      // CallMethod.
      value->SetTag(TagOf(arguments[n]));
    } else {
      // With three parameters and two arguments, the third has j = 2 and is marked as not
      // specified.
      value->SetOptionalNotSpecified(true);
    }
    parameters.List().Append(value);
  }

  // The description is closed before CallMethod opens the method call. If that fails, the method
  // is not run.
  status = object->CloseIntrospect();
  if (status != 0) {
    RecordStatus(status, none);
    return true;
  }
  ZoText temporary;
  // CallMethod stores a result only under a name, so the request supplies a temporary one, used in
  // the scope "request".
  if (fRequest != nullptr) fRequest->MakeTempVariableName(temporary);
  ResultValue value(object);
  CallMethod(object, methodId, &parameters.List(), resultType, value.Slot(), temporary, ZoText("request"),
             objectName);
  // The caller now owns the value and has to give it back. Without a result slot, the guard
  // returns it to the handler.
  if (result != nullptr) *result = value.Take();
  return true;
}

}  // namespace quorvel::zaf::actions
