/*
 * Creating and releasing an object only flips a flag that the validity query returns, while the
 * introspection, method call and collection operations share one status constant as their answer.
 * The Release overloads do real work: they delete the record, value or list they get, so a holder
 * that returns memory through the handler really frees it. A counter supplied by the test goes up
 * in the destructor, which shows the test when the handler itself was destroyed.
 */
#pragma once
// A handler object that holds no native object of its own: it counts its
// references like every handler and answers every other operation with
// "not implemented". For tests of what stores and releases objects.
#include <atomic>

#include "meta_object/handler.h"

namespace quorvel::test {

class StubHandler : public meta_object::Handler {
 public:
  using Handler::Release;
  // The counter is borrowed: it must outlive the handler, because the destructor writes through
  // it. Null turns counting off.
  explicit StubHandler(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~StubHandler() override {
    // Raises the number, not the pointer. The counter is atomic, so handlers destroyed on
    // different threads can share one.
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  // Succeeds whatever the arguments are, since neither is read.
  int CreateObjectImp(const char*, meta_object::context::CreateObjectContext*) override {
    valid_ = true;
    return 0;
  }
  // Reports kStatusReleased rather than 0, and gives the same answer when called again or without
  // a creation before it.
  int ReleaseObjectImp() override {
    valid_ = false;
    return meta_object::kStatusReleased;
  }
  bool IsValidObjectImp() override { return valid_; }
  void Release(meta_object::info::ObjectInfo* record) override { delete record; }
  void Release(meta_object::info::ParamInfo* record) override { delete record; }
  void Release(meta_object::type::Object* value) override { delete value; }
  void Release(meta_object::info::MethodInfo* record) override { delete record; }
  // Deletes the list alone. The pointers in it are not followed, so the elements must be released
  // one by one beforehand or they leak.
  void Release(std::list<meta_object::info::ParamInfo*>* records) override { delete records; }
  void Release(std::list<meta_object::type::Object*>* values) override { delete values; }
  void Release(std::list<meta_object::info::MethodInfo*>* records) override { delete records; }
  void Release(std::list<WideString>* ids) override { delete ids; }
  bool IsHandlerAvailable(const char*) const override { return true; }
  // The handler's own address serves as the reference, so it is non-null even before creation and
  // after release.
  const void* GetObjectRef() const override { return this; }
  void* GetObjectRef() override { return this; }
  int OpenIntrospect(const char*) override { return kNo; }
  int CloseIntrospect() override { return kNo; }
  // The pointer is cleared along with the refusal, so a caller that looks only at the pointer
  // finds null and no stale list.
  int GetMethodIDs(std::list<WideString>*& ids) override {
    ids = nullptr;
    return kNo;
  }
  int GetMethodCount() override { return 0; }
  int GetMethodInfo(const WideString&, unsigned long, meta_object::info::MethodInfo*& record,
                    unsigned long) override {
    record = nullptr;
    return kNo;
  }
  int GetParamInfo(const WideString&, unsigned int, unsigned long, meta_object::info::ParamInfo*& record,
                   unsigned long) override {
    record = nullptr;
    return kNo;
  }
  int GetObjectInfo(meta_object::info::ObjectInfo*& record, const char*, bool) override {
    record = nullptr;
    return kNo;
  }
  // The output arguments stay as the caller left them; only the status tells that nothing was
  // parsed.
  int ParseMethodID(const WideString&, WideString&, meta_object::MethodType&, bool) const override { return kNo; }
  int BuildMethodID(WideString&, const WideString&, meta_object::MethodType&, std::list<meta_object::TypeDesc*>*,
                    bool) override {
    return kNo;
  }
  int BuildNativeType(WideString&, WideString&, bool) const override { return kNo; }
  int OpenMethodCall(meta_object::context::MethodCallContext&, const WideString&) override { return kNo; }
  int PrepareMethodCall(meta_object::context::MethodCallContext&, std::list<meta_object::type::Object*>&) override {
    return kNo;
  }
  int SetReturnDataType(meta_object::context::MethodCallContext&, const meta_object::TypeDesc&) override { return kNo; }
  int InvokeMethod(meta_object::context::MethodCallContext&, meta_object::MethodInvokeStatus&,
                   meta_object::type::Object**) override {
    return kNo;
  }
  int CloseMethodCall(meta_object::context::MethodCallContext&) override { return kNo; }
  int OpenCollection(meta_object::context::CollectionContext&) override { return kNo; }
  int ResetCollection(meta_object::context::CollectionContext&) override { return kNo; }
  // Neither the item list nor the count is written, so a loop over items has to stop on the
  // status.
  int GetNextItems(meta_object::context::CollectionContext&, int, std::list<meta_object::type::Object*>&,
                   int*) override {
    return kNo;
  }
  int SkipItems(meta_object::context::CollectionContext&, int) override { return kNo; }
  int GetCollectionSize(meta_object::context::CollectionContext&, int&) override { return kNo; }
  int CloseCollection(meta_object::context::CollectionContext&) override { return kNo; }
  WideString GetErrorText() const override { return WideString(); }
  const meta_object::info::HandlerInfo* GetHandlerInfo() const override { return nullptr; }

 private:
  static constexpr int kNo = meta_object::kStatusNotImplemented;
  std::atomic<int>* destroyed_;
  // False until CreateObjectImp runs, and false again after ReleaseObjectImp.
  bool valid_ = false;
};

}  // namespace quorvel::test
