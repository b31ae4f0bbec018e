/*
 * Keeps two tables, element name to type code and type code to builders, and makes empty
 * specifications from them. Names are folded to lower case both when stored and when sought. One
 * lock guards both tables: registration takes it exclusively, look-ups share it.
 */
#include "zaf/action_registry.h"

#include <cctype>
#include <mutex>

#include "xml/dom1/element.h"
#include "zaf/actions/null_action.h"
#include "zaf/actions/pending_action.h"
#include "zaf/request_access.h"

namespace quorvel::zaf {

namespace {

std::string LowerCase(const char* text, size_t length) {
  std::string out(text, length);
  // The cast matters for bytes above 127: tolower is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ANSI99SQL "true" selects the SQL-99 family of the data actions.
bool UsesSql99(Request* request) {
  if (request == nullptr) return false;
  ZoText value;
  ReadVariableText(request, ZoText("ANSI99SQL"), ZoText(), value);
  return value == "true";
}

}  // namespace

void ActionRegistry::RegisterElement(const char* elementName, TypeCode code) {
  std::string key = LowerCase(elementName, std::char_traits<char>::length(elementName));
  std::unique_lock lock(fLock);
  fElements[std::move(key)] = code;
}

void ActionRegistry::RegisterBuilder(TypeCode code, ActionBuilder builder, ActionVariant variant) {
  std::unique_lock lock(fLock);
  // Creates an empty entry on first use, so the variants of one code gather in it whatever their
  // order.
  Builders& builders = fBuilders[code];
  switch (variant) {
    case ActionVariant::kAny: builders.any = builder; break;
    case ActionVariant::kLegacySql: builders.legacySql = builder; break;
    case ActionVariant::kSql99: builders.sql99 = builder; break;
  }
}

TypeCode ActionRegistry::TypeCodeOfElementName(const ZoText& name) const {
  const std::string key = LowerCase(name.GetTextEx(), name.GetSize());
  std::shared_lock lock(fLock);
  auto found = fElements.find(key);
  return found != fElements.end() ? found->second : kTypeNull;
}

// Tells an unknown name from one registered with kTypeNull, which TypeCodeOfElementName cannot.
bool ActionRegistry::KnowsElementName(const ZoText& name) const {
  const std::string key = LowerCase(name.GetTextEx(), name.GetSize());
  std::shared_lock lock(fLock);
  return fElements.find(key) != fElements.end();
}

std::unique_ptr<Action::Specification> ActionRegistry::Create(TypeCode code, Request* request) const {
  // Copied out so that neither the builder nor the reading of the request's variable runs under
  // the lock.
  Builders builders;
  bool known = false;
  {
    std::shared_lock lock(fLock);
    auto found = fBuilders.find(code);
    if (found != fBuilders.end()) {
      builders = found->second;
      known = true;
    } else {
      // A code with a name but no builder still counts as known, which decides between
      // PendingAction and NullAction below.
      for (const auto& entry : fElements) known = known || entry.second == code;
    }
  }
  ActionBuilder builder = builders.any;
  // The request's choice is read only for kinds that have families.
  if (builder == nullptr && (builders.legacySql != nullptr || builders.sql99 != nullptr)) {
    // The chosen family may be empty: with only a kSql99 builder and no "true" in the request,
    // builder stays null and a PendingAction results.
    builder = UsesSql99(request) ? builders.sql99 : builders.legacySql;
  }
  if (builder != nullptr) return builder(request);
  if (known) {
    return std::unique_ptr<Action::Specification>(new (std::nothrow) actions::PendingAction::Specification(code));
  }
  return BuildAction<actions::NullAction::Specification>(request);
}

std::unique_ptr<Action::Specification> ActionRegistry::CreateByElement(xml::dom1::Element* element,
                                                                       Request* request) const {
  if (element == nullptr) return nullptr;
  return Create(TypeCodeOfElementName(element->getTagName()), request);
}

}  // namespace quorvel::zaf
