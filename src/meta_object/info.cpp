/*
 * Copies, compares and frees the method descriptions that the introspection cache holds. A method
 * owns its parameter records through a list that exists only once a parameter was added, so
 * copying, comparing and destroying each treat a null list as "no parameters".
 */
#include "meta_object/info.h"

namespace quorvel::meta_object::info::cache {

namespace {

bool SameText(const WideString& a, const WideString& b) {
  return a.compare(b.getWideCharPtr()) == 0;
}

}  // namespace

bool CachedParamInfo::operator==(const CachedParamInfo& other) const {
  return SameText(name, other.name) && type == other.type && direction == other.direction &&
         optional == other.optional && flag == other.flag;
}

CachedMethodInfo::CachedMethodInfo(const CachedMethodInfo& other)
    : methodId(other.methodId), name(other.name), description(other.description), returnType(other.returnType),
      flags(other.flags) {
  // A null list stays null in the copy; an empty one instead would make the copy compare unequal
  // to its source.
  if (other.parameters == nullptr) return;
  parameters = new std::list<CachedParamInfo*>();
  for (const CachedParamInfo* parameter : *other.parameters) parameters->push_back(new CachedParamInfo(*parameter));
}

CachedMethodInfo::~CachedMethodInfo() {
  if (parameters == nullptr) return;
  for (CachedParamInfo* parameter : *parameters) delete parameter;
  delete parameters;
}

// The list is created with the first parameter; from then on the destructor deletes the parameter.
void CachedMethodInfo::AddParameter(CachedParamInfo* parameter) {
  if (parameters == nullptr) parameters = new std::list<CachedParamInfo*>();
  parameters->push_back(parameter);
}

// The description takes no part. Parameters are compared pairwise, so their order matters.
bool CachedMethodInfo::operator==(const CachedMethodInfo& other) const {
  if (!SameText(methodId, other.methodId) || !SameText(name, other.name) || !(returnType == other.returnType) ||
      flags != other.flags) {
    return false;
  }
  if ((parameters == nullptr) != (other.parameters == nullptr)) return false;
  if (parameters == nullptr) return true;
  if (parameters->size() != other.parameters->size()) return false;
  auto a = parameters->begin();
  for (auto b = other.parameters->begin(); b != other.parameters->end(); ++a, ++b) {
    if (!(**a == **b)) return false;
  }
  return true;
}

}  // namespace quorvel::meta_object::info::cache
