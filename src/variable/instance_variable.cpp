/*
 * Copies of an instance variable point at one native object and, when flags are copied, at one
 * count. Copying and assigning here move pointers only; UpdateSharedCount must be called
 * separately to count the new holder, and its true result on a release marks the last one.
 * Document and mail variables then delete their object through a bridge, while the base class just
 * forgets the pointer.
 */
#include "variable/instance_variable.h"

#include <cstdint>
#include <new>

namespace quorvel {

bool InstanceRefCount::Update(bool addRef) {
  MutexLock lock(mutex_);
  if (addRef) {
    ++count_;
    return false;
  }
  // A surplus release stops at 0 and reports false, so the object is not freed twice: from 2,
  // three releases give false, true, false.
  if (count_ == 0) return false;
  return --count_ == 0;
}

int32_t InstanceRefCount::GetCount() {
  MutexLock lock(mutex_);
  return count_;
}

namespace variable {

InstanceVariable::InstanceVariable(const char* name, const char* userReference,
                                   VariableStore* owner, void* object)
    : Variable(name, userReference, owner), object_(object) {}

InstanceVariable::InstanceVariable(const char* name, const char* userReference,
                                   VariableStore* owner, void* object, const NativeObjects& natives)
    : Variable(name, userReference, owner), object_(object), natives_(natives) {}

// With copyFlags the copy points at the same count but does not raise it; without, it has the
// object and no count.
InstanceVariable::InstanceVariable(const InstanceVariable& src, bool copyFlags)
    : Variable(src, copyFlags),
      object_(src.object_),
      sharedCount_(copyFlags ? src.sharedCount_ : nullptr),
      natives_(src.natives_) {}

void InstanceVariable::ReleaseValue() {
  Variable::ReleaseValue();
  object_ = nullptr;
}

void InstanceVariable::NewSharedCount() { sharedCount_ = new (std::nothrow) InstanceRefCount(); }

void InstanceVariable::FreeSharedCount() {
  delete sharedCount_;
  sharedCount_ = nullptr;
}

bool InstanceVariable::UpdateSharedCount(bool addRef) {
  // With no count, even after a failed allocation in NewSharedCount, this variable passes for the
  // sole holder, so a release is the last.
  if (sharedCount_ == nullptr) return true;
  return sharedCount_->Update(addRef);
}

void InstanceVariable::Assign(const Variable& src, bool copyFlags) {
  Variable::Assign(src, copyFlags);
  if (src.IsInstance()) AssignInstance(src, copyFlags);
}

void InstanceVariable::AssignInstance(const Variable& src, bool shareCount) {
  // A value of another kind would be read as the wrong native class.
  if (!src.IsInstance() || &src == this || src.GetType() != GetType()) return;
  const auto& other = static_cast<const InstanceVariable&>(src);
  // The previous object and count are overwritten, not freed, so they must be released beforehand.
  object_ = other.object_;
  sharedCount_ = shareCount ? other.sharedCount_ : nullptr;
  natives_ = other.natives_;
}

bool InstanceVariable::DescribeAs(const char* word, ZoText& out) const {
  out.Format("[%s: %08X]", word, static_cast<unsigned>(reinterpret_cast<uintptr_t>(object_)));
  return true;
}

void DOMVariable::ReleaseValue() {
  if (xml::dom3::DOMDocument* document = GetDocument()) {
    if (DocumentBridge* bridge = Natives().documents) bridge->Delete(document);
  }
  // Forgetting the pointer makes a second call harmless here, but other copies still hold theirs,
  // so only the last holder may release.
  ForgetObject();
}

Variable* DOMVariable::Clone(bool copyFlags, Variable* target) const {
  return CloneAs<DOMVariable>(copyFlags, target);
}

void EmailVariable::ReleaseValue() {
  if (email::EmailMessage* message = GetMessage()) {
    if (EmailBridge* bridge = Natives().email) bridge->Delete(message);
  }
  ForgetObject();
}

Variable* EmailVariable::Clone(bool copyFlags, Variable* target) const {
  return CloneAs<EmailVariable>(copyFlags, target);
}

Variable* MetaObjectVariable::Clone(bool copyFlags, Variable* target) const {
  return CloneAs<MetaObjectVariable>(copyFlags, target);
}

}  // namespace variable
}  // namespace quorvel
