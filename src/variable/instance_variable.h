#pragma once
// Variables that hold a native object (document, mail message, object
// instance). Copies of one stored variable share the object through one
// count and the last release frees it, once.

#include <cstdint>

#include "system/mutex.h"
#include "variable/native_objects.h"
#include "variable/variable.h"

namespace quorvel::meta_object {
class Handler;
}

namespace quorvel {

// The count shared by the copies of one instance variable.
class InstanceRefCount {
public:
  InstanceRefCount() : mutex_(Mutex::Private) {}
  ~InstanceRefCount() { mutex_.Destroy(); }
  InstanceRefCount(const InstanceRefCount&) = delete;
  InstanceRefCount& operator=(const InstanceRefCount&) = delete;

  // True adds one (false); false takes one away and is true when it was the
  // last; false for a count of 0.
  bool Update(bool addRef);
  int32_t GetCount();

private:
  Mutex mutex_;
  int32_t count_ = 1;
};

namespace variable {

class InstanceVariable : public Variable {
public:
  InstanceVariable(const char* name, const char* userReference, VariableStore* owner, void* object);
  InstanceVariable(const InstanceVariable& src, bool copyFlags);
  // The object and the shared count stay: the last release frees them.
  ~InstanceVariable() override = default;

  void ReleaseValue() override;
  void NewSharedCount() override;
  void FreeSharedCount() override;
  bool UpdateSharedCount(bool addRef) override;
  void Assign(const Variable& src, bool copyFlags) override;
  bool IsInstance() const override { return true; }
  // Takes src's object, and its shared count when shareCount is set.
  virtual void AssignInstance(const Variable& src, bool shareCount);

  void* GetObject() const { return object_; }
  InstanceRefCount* GetSharedCount() const { return sharedCount_; }

protected:
  // natives: the bridges that free and copy a document or mail object.
  InstanceVariable(const char* name, const char* userReference, VariableStore* owner, void* object,
                   const NativeObjects& natives);
  void ForgetObject() { object_ = nullptr; }
  void SetObject(void* object) { object_ = object; }
  bool DescribeAs(const char* word, ZoText& out) const;
  const NativeObjects& Natives() const { return natives_; }

private:
  void* object_;
  InstanceRefCount* sharedCount_ = nullptr;
  // Goes with the object (copies and assignments take both).
  NativeObjects natives_;
};

class DOMVariable : public InstanceVariable {
public:
  DOMVariable(const char* name, const char* userReference, VariableStore* owner,
              xml::dom3::DOMDocument* document, const NativeObjects& natives)
      : InstanceVariable(name, userReference, owner, document, natives) {}
  DOMVariable(const DOMVariable& src, bool copyFlags) : InstanceVariable(src, copyFlags) {}

  // Deletes the document through its bridge (without the release callback).
  void ReleaseValue() override;
  Variable* Clone(bool copyFlags, Variable* target = nullptr) const override;
  int GetType() const override { return kKindDocument; }
  size_t GetSize() const override { return 464; }
  bool GetDescription(ZoText& out) const override { return DescribeAs("DOM", out); }

  xml::dom3::DOMDocument* GetDocument() const {
    return static_cast<xml::dom3::DOMDocument*>(GetObject());
  }
  // Takes a document made for this variable (a copy by reference).
  void SetDocument(xml::dom3::DOMDocument* document) { SetObject(document); }
};

class EmailVariable : public InstanceVariable {
public:
  EmailVariable(const char* name, const char* userReference, VariableStore* owner,
                email::EmailMessage* message, const NativeObjects& natives)
      : InstanceVariable(name, userReference, owner, message, natives) {}
  EmailVariable(const EmailVariable& src, bool copyFlags) : InstanceVariable(src, copyFlags) {}

  // Deletes the message through its bridge (without the release callback).
  void ReleaseValue() override;
  Variable* Clone(bool copyFlags, Variable* target = nullptr) const override;
  int GetType() const override { return kKindEmail; }
  size_t GetSize() const override { return 584; }
  bool GetDescription(ZoText& out) const override { return DescribeAs("EMAIL", out); }

  email::EmailMessage* GetMessage() const { return static_cast<email::EmailMessage*>(GetObject()); }
};

class MetaObjectVariable : public InstanceVariable {
public:
  MetaObjectVariable(const char* name, const char* userReference, VariableStore* owner,
                     meta_object::Handler* object)
      : InstanceVariable(name, userReference, owner, object) {}
  MetaObjectVariable(const MetaObjectVariable& src, bool copyFlags)
      : InstanceVariable(src, copyFlags) {}

  Variable* Clone(bool copyFlags, Variable* target = nullptr) const override;
  int GetType() const override { return kKindObject; }
  size_t GetSize() const override { return 648; }
  bool GetDescription(ZoText& out) const override { return DescribeAs("Object", out); }

  meta_object::Handler* GetHandler() const {
    return static_cast<meta_object::Handler*>(GetObject());
  }
};

}  // namespace variable
}  // namespace quorvel
