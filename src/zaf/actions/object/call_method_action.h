#pragma once
// Calls a method of an object held in a script variable, and serves the
// metatags that call methods (@CALLMETHOD and object tags).
//
// The action: its specification describes the method ID, the object
// variable, where the result goes and one value object per parameter, each
// bound to a variable (which may get a value back) or given a value text.
// Each run works on clones of those values.
//
// The metatags: build a Generator on the request with no specification,
// call InvokeMethod once and destroy the generator:
//
//   zaf::actions::CallMethodAction::Generator call(request, nullptr);
//   meta_object::type::Object* result = nullptr;
//   call.InvokeMethod(object, WideString("Add"), meta_object::kMethodCall,
//                     {ZoText("<@ARG n>")}, {}, &result, ZoText("counter"));
//   ... read result (it is also stored in a fresh "__tN" request variable) ...
//   if (result) { result->ReleaseItem(); object->Release(result); }
//
// Errors are recorded on the request; the handler's statuses become the
// catalogue's object errors.
#include <list>
#include <memory>
#include <vector>

#include "meta_object/handler.h"
#include "meta_object/info.h"
#include "meta_object/type_desc.h"
#include "meta_object/types.h"
#include "string/wide_string.h"
#include "zaf/actions/object/meta_object_action.h"

namespace quorvel::zaf::actions {

// Value objects owned by the list, in parameter order. Destruction gives
// back each value's holdings (ReleaseItem) and deletes it.
class ParameterList {
 public:
  ParameterList() = default;
  ParameterList(const ParameterList&) = delete;
  ParameterList& operator=(const ParameterList&) = delete;
  ~ParameterList() { Clear(); }

  // Takes the value.
  void Append(meta_object::type::Object* value) { values_.push_back(value); }
  // Clones every value of other; false (and empty) when a clone fails.
  bool CloneFrom(const ParameterList& other);
  void Clear();
  size_t Size() const { return values_.size(); }
  bool Empty() const { return values_.empty(); }
  std::list<meta_object::type::Object*>& Values() { return values_; }
  const std::list<meta_object::type::Object*>& Values() const { return values_; }

 private:
  std::list<meta_object::type::Object*> values_;
};

// Reads the type description of a MethodResult or CallParameterItem
// element from its attributes (Type, Enumeration, Members, Reference,
// Array, ArrayInfo, Description, NativeType).
void ReadTypeDescription(xml::dom1::Element* element, meta_object::TypeDesc& out);

class CallMethodAction {
 public:
  class Specification
      : public SpecificationOf<Specification, kTypeCallMethod, MetaObjectAction::Specification> {
   public:
    Specification() = default;
    // Clones the parameter values.
    Specification(const Specification& other);

    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const WideString& GetMethodId() const { return fMethodId; }
    // Null until the file gave a parameter item.
    const ParameterList* GetParameters() const { return fParameters.get(); }
    const ZoText& GetInstanceName() const { return fInstanceName; }
    const ZoText& GetInstanceScope() const { return fInstanceScope; }
    const ZoText& GetResultName() const { return fResultName; }
    const ZoText& GetResultScope() const { return fResultScope; }
    const meta_object::TypeDesc& GetResultType() const { return fResultType; }

   private:
    int ReadParameterItem(xml::dom1::Element* item);

    WideString fMethodId;
    std::unique_ptr<ParameterList> fParameters;
    ZoText fInstanceName;
    ZoText fInstanceScope;
    ZoText fResultName;
    ZoText fResultScope;
    meta_object::TypeDesc fResultType;
  };

  class Generator : public Action::Generator {
   public:
    // specification is null when the generator serves a metatag.
    Generator(Request* request, const Specification* specification);
    ~Generator() override;

    bool ProducesResults() const override { return false; }
    // Clones the specification's parameters into the working list.
    void Prepare() override;
    int Execute() override;
    // The method, the object and each parameter's value (values of
    // password-like parameters are masked).
    void Describe(ZoText& out) const override;

    // Calls a method by name on object: the parameters are built from the
    // handler's description of the method, each argument text (its
    // metatags substituted, or the variable an @VARPARAM tag names) gives
    // one parameter, and parameters without an argument are passed as
    // optional-not-specified. typeNames (parallel to the arguments, may be
    // shorter) choose the type of variant parameters. The result is stored
    // in a fresh "__tN" request variable and handed to the caller through
    // result, who gives it back to the object's handler. True when the
    // method was described and the call attempted; false when the
    // description failed first. Every failure is recorded on the request,
    // with objectName as the detail of the call's errors.
    bool InvokeMethod(meta_object::Handler* object, const WideString& methodName, meta_object::MethodType kind,
                      const std::vector<ZoText>& arguments, const std::vector<ZoText>& typeNames,
                      meta_object::type::Object** result, const ZoText& objectName);

   private:
    // The method-call protocol shared by the action and InvokeMethod.
    // parameters is null for a call without a parameter list.
    int CallMethod(meta_object::Handler* object, const WideString& methodId, ParameterList* parameters,
                   const meta_object::TypeDesc& resultType, meta_object::type::Object** result,
                   const ZoText& resultName, const ZoText& resultScope, const ZoText& detail);
    // Sets the value of every parameter that is not out-only; 0 or the
    // failing step's code.
    int PrepareInputValues(ParameterList& parameters) const;
    int PrepareInputValue(meta_object::type::Object& parameter) const;
    // Stores a value bound to a variable into that variable.
    int StoreValue(meta_object::type::Object& value) const;
    // Stores every out and in-out parameter into its variable.
    int WriteBackParameters(ParameterList& parameters) const;
    // The handler status recorded as its error; the error number.
    int RecordStatus(int status, const ZoText& detail) const;
    void WriteParameterError(const meta_object::type::Object& parameter) const;

    const Specification* fCallSpecification;
    ParameterList fParameters;
  };
};

}  // namespace quorvel::zaf::actions
