#pragma once
// The one place where action kinds are found: element names give type codes,
// type codes give builders of empty specifications.
//
// Registering a kind: each action folder has one function that start-up
// (server::RegisterActionKinds) calls with the application's registry, e.g.
//
//   void RegisterObjectActions(ActionRegistry& registry) {
//     registry.Register("CreateObjectAction", kTypeCreateObject,
//                       &BuildAction<CreateObjectAction::Specification>);
//   }
//
// Registration is idempotent (a second builder for the same code and variant
// replaces the first) and happens before requests load files; look-ups may
// run on any thread. There is no registration from static initialisers.
//
// Variants: most kinds have one builder for every request (kAny). The data
// actions have two families, chosen per request by the variable ANSI99SQL:
// "true" picks the kSql99 builder, anything else the kLegacySql one. A type
// code whose element is known but that has no builder for the request
// becomes a PendingAction (it loads and fails when run); an unknown code
// becomes a NullAction.
#include <map>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string>

#include "zaf/action.h"

namespace quorvel::xml::dom1 {
class Element;
}

namespace quorvel::zaf {

enum class ActionVariant { kAny, kLegacySql, kSql99 };

// Makes an empty specification (null only when memory runs out). The request
// is the one loading the file; it may be null (tests, class files).
using ActionBuilder = std::unique_ptr<Action::Specification> (*)(Request* request);

// The builder of a specification class with a default constructor.
template <class T>
std::unique_ptr<Action::Specification> BuildAction(Request*) {
  return std::unique_ptr<Action::Specification>(new (std::nothrow) T());
}

class ActionRegistry {
 public:
  // An element name (matched ignoring case) of a type code. A code may have
  // several names; a name has one code.
  void RegisterElement(const char* elementName, TypeCode code);
  void RegisterBuilder(TypeCode code, ActionBuilder builder, ActionVariant variant = ActionVariant::kAny);
  // Both at once (the usual case).
  void Register(const char* elementName, TypeCode code, ActionBuilder builder,
                ActionVariant variant = ActionVariant::kAny) {
    RegisterElement(elementName, code);
    RegisterBuilder(code, builder, variant);
  }

  // The type code of an element name; kTypeNull for an unknown one.
  TypeCode TypeCodeOfElementName(const ZoText& name) const;
  // Whether an element of that name (letter case aside) is an action's.
  bool KnowsElementName(const ZoText& name) const;
  // Null only when memory runs out.
  std::unique_ptr<Action::Specification> Create(TypeCode code, Request* request) const;
  std::unique_ptr<Action::Specification> CreateByElement(xml::dom1::Element* element, Request* request) const;

 private:
  struct Builders {
    ActionBuilder any = nullptr;
    ActionBuilder legacySql = nullptr;
    ActionBuilder sql99 = nullptr;
  };

  mutable std::shared_mutex fLock;
  std::map<std::string, TypeCode> fElements;  // lower-case names
  std::map<TypeCode, Builders> fBuilders;
};

}  // namespace quorvel::zaf
