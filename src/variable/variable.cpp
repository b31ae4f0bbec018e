/*
 * Keeps the state that the kinds of variable share: name, user reference, flags, attributes,
 * owner, sequence number and reference count. A derived kind copies through the copy constructor
 * or Assign, and both give the copy its own clone of the attributes, which the destructor deletes.
 * The reference count is not copied, and ReleaseValue runs apart from destruction.
 */
#include "variable/variable.h"

#include <cstring>
#include <new>

#include "variable/dump_stream.h"

namespace quorvel::variable {

namespace {

// The fixed buffers cut a longer name; copying through a bounded length keeps
// the cut explicit instead of relying on the buffer refusing it.
void SetCut(ZoText& out, const char* text, size_t limit) {
  if (text == nullptr) {
    out.Clear();
    return;
  }
  // Stops at the limit before looking at the next character, so a 70-character name gives n = 62
  // and text need not end within the limit.
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  out.SetEqualTo(text, n, 0);
}

}  // namespace

Variable::Variable(const char* name, const char* userReference, VariableStore* owner)
    : owner_(owner) {
  SetCut(name_, name, kMaxVariableName);
  SetCut(userReference_, userReference, kMaxUserReference);
}

// The copy starts with a reference count of 1, whatever the source had.
Variable::Variable(const Variable& src, bool copyFlags)
    : flags_(copyFlags ? src.flags_ : 0),
      name_(src.name_),
      userReference_(src.userReference_),
      owner_(src.owner_),
      sequence_(src.sequence_),
      releaseCallback_(src.releaseCallback_) {
  if (src.attributes_ != nullptr) attributes_ = src.attributes_->Clone();
}

Variable::~Variable() { delete attributes_; }

void Variable::ReleaseValue() {
  if (releaseCallback_ != nullptr) releaseCallback_(this);
}

bool Variable::UpdateRefCount(bool addRef) {
  if (addRef) {
    refCount_.fetch_add(1);
    return false;
  }
  // The exchange reloads count when another thread got in first, so of two threads dropping a
  // count of 2 one sees 2 and the other 1, and just the latter returns true.
  int32_t count = refCount_.load();
  while (count != 0) {
    if (refCount_.compare_exchange_weak(count, count - 1)) return count == 1;
  }
  return false;
}

bool Variable::UpdateSharedCount(bool) { return false; }

void Variable::TakeAttributesOf(const Variable& src) {
  if (&src == this) return;
  delete attributes_;
  attributes_ = src.attributes_ != nullptr ? src.attributes_->Clone() : nullptr;
}

void Variable::Assign(const Variable& src, bool copyFlags) {
  TakeAttributesOf(src);
  releaseCallback_ = src.releaseCallback_;
  if (copyFlags) flags_ = src.flags_;
}

bool Variable::SetName(const char* name) {
  SetCut(name_, name, kMaxVariableName);
  return true;
}

bool Variable::SetUserReference(const char* userReference) {
  SetCut(userReference_, userReference, kMaxUserReference);
  return true;
}

bool Variable::GetDescription(ZoText& out) const {
  out = "[UNKNOWN]";
  return false;
}

bool Variable::GetName(ZoText& out) const {
  out = name_;
  return true;
}

bool Variable::GetUserReference(ZoText& out) const {
  out = userReference_;
  return true;
}

void Variable::SetAttributes(const VariableAttributes* attributes) {
  if (attributes == nullptr) return;
  // Cloned before the old ones go, so a caller may pass this variable's own attributes.
  VariableAttributes* copy = attributes->Clone();
  delete attributes_;
  attributes_ = copy;
}

bool Variable::WriteDump(DumpStream& stream) const { return stream.WriteUnsigned(kKindNotSaved); }

bool Variable::ReadDump(DumpStream&) { return true; }

bool Variable::HasDumpableName() const {
  return std::memchr(name_.GetTextEx(), '\n', name_.GetSize()) == nullptr;
}

bool Variable::WriteDumpHead(DumpStream& stream, int kind) const {
  return stream.WriteUnsigned(static_cast<unsigned>(kind)) && stream.WriteText(name_.GetTextEx(), name_.GetSize());
}

}  // namespace quorvel::variable
