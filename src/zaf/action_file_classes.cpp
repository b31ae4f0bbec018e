/*
 * Reads the class section of an application document into fClasses and answers look-ups over it by
 * name or index. ReadClasses finds the shared Actions, Outputs and DataSources elements once and
 * passes them on to ReadMethod, so the method bodies are all built against the same sections. Both
 * stop at the first error and return its number, leaving what was read before it in place, so a
 * file whose load failed holds an incomplete class list. Look-ups hand out pointers to objects the
 * file owns.
 */
#include <cstring>

#include "xml/dom1/document.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_file.h"
#include "zaf/action_tree.h"
#include "zaf/name_mangler.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf {

using xml::dom1::Document;
using xml::dom1::Element;

namespace {

// Several spellings may share one value: "Document" and "DOM" both give kDocument.
struct NamedValue {
  const char* name;
  int value;
};

constexpr NamedValue kDataTypes[] = {{"Any", ActionFile::kAny},           {"Text", ActionFile::kText},
                                     {"Array", ActionFile::kArray},       {"Object", ActionFile::kObject},
                                     {"Document", ActionFile::kDocument}, {"DOM", ActionFile::kDocument},
                                     {"Email", ActionFile::kEmail}};
constexpr NamedValue kDirections[] = {
    {"In", ActionFile::kIn}, {"Out", ActionFile::kOut}, {"InOut", ActionFile::kInOut}, {"In/Out", ActionFile::kInOut}};
constexpr NamedValue kReturnKinds[] = {{"NULL", ActionFile::kReturnNull},
                                       {"RESULT", ActionFile::kReturnResult},
                                       {"STATIC", ActionFile::kReturnStatic},
                                       {"VARIABLE", ActionFile::kReturnVariable}};

// The table's length is deduced from its type, so tables need no end entry. On a miss value keeps
// what the caller put there; ReadReturnSettings relies on this to keep its defaults, while the
// callers that read data types and directions turn false into kErrCorrupt.
template <size_t N>
bool Lookup(const NamedValue (&table)[N], const ZoText& name, int& value) {
  for (const NamedValue& entry : table) {
    if (name == entry.name) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

// A declared data type; an absent or empty one is a text (a scalar).
bool ReadDataType(Element* element, int& value) {
  ZoText name;
  element->getAttributeValue("DataType", name);
  // This overrides the kAny that the records start with: a parameter without a DataType attribute
  // ends up as kText, and kAny has to be declared as "Any".
  if (name.GetUsableDataSize() == 0) {
    value = ActionFile::kText;
    return true;
  }
  return Lookup(kDataTypes, name, value);
}

// The Name child's text; false when it is empty.
bool ReadName(Element* element, ZoText& name) {
  xml::dom1::GetChildElementText(element, "Name", name);
  return name.GetUsableDataSize() > 0;
}

// The order of the steps decides the outcome. With no ReturnValue and an empty ReturnValueName,
// the kind goes from kReturnVariable to kReturnNull; a UseReturnValue element then still makes it
// kReturnResult. Unknown words are ignored here instead of failing the load.
void ReadReturnSettings(Element* element, ActionFile::ClassMethod& method) {
  ZoText text;
  method.returnKind = ActionFile::kReturnVariable;
  if (xml::dom1::GetChildElementText(element, "ReturnValue", text)) Lookup(kReturnKinds, text, method.returnKind);
  if (xml::dom1::GetChildElementText(element, "ReturnValueName", text)) {
    method.returnValueName = text;
    // An empty name only cancels the return of a variable; RESULT and STATIC keep their kind.
    if (text.GetUsableDataSize() == 0 && method.returnKind == ActionFile::kReturnVariable) {
      method.returnKind = ActionFile::kReturnNull;
    }
  }
  method.returnValueType = ActionFile::kAny;
  // Absent and unknown types both stay kAny here, unlike in ReadDataType, where an absent one is
  // kText and an unknown one an error.
  if (xml::dom1::GetChildElementText(element, "ReturnValueType", text)) Lookup(kDataTypes, text, method.returnValueType);
  method.returnValueScope = ActionFile::kScopeMethod;
  if (xml::dom1::GetChildElementText(element, "ReturnValueScope", text) && text == "Instance") {
    method.returnValueScope = ActionFile::kScopeInstance;
  }
  xml::dom1::GetChildElementText(element, "ReturnStaticText", method.returnStaticText);
  // Tested last so that it wins over the kinds set above; only the element's presence counts, not
  // its text.
  if (xml::dom1::FindChildElement(element, "UseReturnValue")) method.returnKind = ActionFile::kReturnResult;
}

}  // namespace

const ActionFile::MethodParameter* ActionFile::ClassMethod::GetParameter(size_t index) const {
  // The pointer goes into the vector itself, so it holds only while no parameter is added.
  return index < parameters.size() ? &parameters[index] : nullptr;
}

// Declared methods come first, so one declared under the name "On_Create" hides the onCreate
// member from this search.
const ActionFile::ClassMethod* ActionFile::Class::FindMethod(const ZoText& methodName) const {
  for (const auto& method : methods) {
    if (method->name == methodName) return method.get();
  }
  if (methodName == "On_Create") return &onCreate;
  if (methodName == "On_Destroy") return &onDestroy;
  return nullptr;
}

const ActionFile::Class* ActionFile::FindClass(const ZoText& className) const {
  for (const auto& owner : fClasses) {
    if (owner->name == className) return owner.get();
  }
  return nullptr;
}

void ActionFile::GetFirstClassName(ZoText& out) const {
  if (!fClasses.empty()) out = fClasses.front()->name;
}

const ActionFile::Class* ActionFile::GetClass(size_t index) const {
  return index < fClasses.size() ? fClasses[index].get() : nullptr;
}

// Without buildTrees the declarations are read and checked just the same, but the methods' trees
// stay null.
int ActionFile::ReadClasses(Element* root, Document* document, bool buildTrees, Request* request) {
  if (!root || !document) return kErrBadFormat;
  Element* classes = xml::dom1::FindChildElement(root, "Classes");
  Element* actions = xml::dom1::FindChildElement(root, "Actions");
  if (!classes || !actions) return kErrCorrupt;
  // These two sections may be missing, unlike the two above; their null pointers are passed on to
  // the tree builder.
  Element* outputs = xml::dom1::FindChildElement(root, "Outputs");
  Element* dataSources = xml::dom1::FindChildElement(root, "DataSources");

  xml::dom1::ElementIterator classElements(classes, "*");
  for (Element* element = classElements.First(); element; element = classElements.Next()) {
    ZoText name;
    if (!ReadName(element, name)) return kErrCorrupt;
    // The class joins the list before its content is read. As the list holds pointers, the
    // reference taken next stays valid when the list grows. Duplicate names are kept, and
    // FindClass then finds the first.
    fClasses.push_back(std::make_unique<Class>(name));
    Class& owner = *fClasses.back();

    Element* methods = xml::dom1::FindChildElement(element, "Methods");
    Element* variables = xml::dom1::FindChildElement(element, "Variables");
    Element* onCreate = xml::dom1::FindChildElement(element, "On_Create");
    Element* onDestroy = xml::dom1::FindChildElement(element, "On_Destroy");
    // A class without methods or variables must still have the empty sections, and both special
    // methods need an Implementation even when no trees are built.
    if (!methods || !variables || !onCreate || !onDestroy) return kErrCorrupt;
    Element* createBody = xml::dom1::FindChildElement(onCreate, "Implementation");
    Element* destroyBody = xml::dom1::FindChildElement(onDestroy, "Implementation");
    if (!createBody || !destroyBody) return kErrCorrupt;

    if (buildTrees) {
      const struct {
        ClassMethod& method;
        Element* body;
      } specials[] = {{owner.onCreate, createBody}, {owner.onDestroy, destroyBody}};
      for (const auto& special : specials) {
        // The tree is built in a local and moved over only on success, so a failed build leaves
        // the method without a tree.
        ActionTreePtr tree;
        const int built = BuildActionTree(*this, tree, special.body, actions, outputs, dataSources, document,
                                          ClassMangler(owner.name, special.method.name), request);
        if (built != 0) return built;
        special.method.tree = std::move(tree);
      }
    }
    xml::dom1::GetChildElementText(onCreate, "Comments", owner.onCreate.comments);
    xml::dom1::GetChildElementText(onDestroy, "Comments", owner.onDestroy.comments);

    xml::dom1::ElementIterator methodElements(methods, "*");
    for (Element* method = methodElements.First(); method; method = methodElements.Next()) {
      const int read = ReadMethod(owner, method, document, actions, outputs, dataSources, buildTrees, request);
      if (read != 0) return read;
    }

    xml::dom1::ElementIterator variableElements(variables, "*");
    for (Element* variable = variableElements.First(); variable; variable = variableElements.Next()) {
      ClassVariable record;
      if (!ReadName(variable, record.name)) return kErrCorrupt;
      if (!ReadDataType(variable, record.dataType)) return kErrCorrupt;
      owner.variables.push_back(record);
    }
  }
  return 0;
}

int ActionFile::ReadMethod(Class& owner, Element* element, Document* document, Element* actions,
                           Element* outputs, Element* dataSources, bool buildTrees, Request* request) {
  ZoText name;
  if (!ReadName(element, name)) return kErrCorrupt;
  // Methods are held by pointer, so this reference and the pointers FindMethod returns survive the
  // adding of further methods.
  owner.methods.push_back(std::make_unique<ClassMethod>(name));
  ClassMethod& method = *owner.methods.back();

  Element* parameters = xml::dom1::FindChildElement(element, "MethodParameterList");
  Element* body = xml::dom1::FindChildElement(element, "Implementation");
  if (!parameters || !body) return kErrCorrupt;

  xml::dom1::ElementIterator parameterElements(parameters, "*");
  for (Element* parameter = parameterElements.First(); parameter; parameter = parameterElements.Next()) {
    MethodParameter record;
    if (!ReadName(parameter, record.name)) return kErrCorrupt;
    xml::dom1::GetChildElementText(parameter, "Comments", record.comments);
    if (!ReadDataType(parameter, record.dataType)) return kErrCorrupt;
    ZoText direction;
    parameter->getAttributeValue("Direction", direction);
    // An absent direction keeps the record's kIn, and an unknown word fails the load.
    if (direction.GetUsableDataSize() > 0 && !Lookup(kDirections, direction, record.direction)) return kErrCorrupt;
    method.parameters.push_back(record);
  }

  if (buildTrees) {
    ActionTreePtr tree;
    const int built = BuildActionTree(*this, tree, body, actions, outputs, dataSources, document,
                                      ClassMangler(owner.name, method.name), request);
    if (built != 0) return built;
    method.tree = std::move(tree);
  }
  xml::dom1::GetChildElementText(element, "Comments", method.comments);
  ReadReturnSettings(element, method);
  return 0;
}

}  // namespace quorvel::zaf
