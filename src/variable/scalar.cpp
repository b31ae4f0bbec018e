/*
 * Holds a byte string and moves it between callers, other scalars and dump streams. Copies from
 * another variable let the base class take the common part first, then pass through CopyValue to
 * SetValue, which settles empty and refused lengths in one place. WriteDump and ReadDump must keep
 * the same field order.
 */
#include "variable/scalar.h"

#include <climits>

#include "variable/dump_stream.h"

namespace quorvel::variable {

namespace {
constexpr size_t kBadLength = static_cast<size_t>(-1);
}

Scalar::Scalar(const char* name, const char* userReference, VariableStore* owner)
    : Variable(name, userReference, owner) {}

Scalar::Scalar(const char* name, const char* userReference, VariableStore* owner, const char* data,
               size_t len)
    : Variable(name, userReference, owner) {
  SetValue(data, len);
}

Scalar::Scalar(const Variable& src, bool copyFlags) : Variable(src, copyFlags) {
  // The kind check makes the cast in CopyValue valid; a source of another kind leaves the new
  // value empty.
  if (src.GetType() == kKindText) CopyValue(src);
}

void Scalar::Assign(const Variable& src, bool copyFlags) {
  Variable::Assign(src, copyFlags);
  // A source of another kind leaves the present value as it was.
  if (src.GetType() == kKindText) CopyValue(src);
}

Variable* Scalar::Clone(bool copyFlags, Variable* target) const {
  return CloneAs<Scalar>(copyFlags, target);
}

bool Scalar::GetDescription(ZoText& out) const {
  out.Clear();
  GetValue(out);
  return true;
}

bool Scalar::GetValue(ZoText& out) const {
  if (value_.GetDataSize() == 0)
    out.Clear();
  else
    out.SetEqualTo(value_.GetData(), value_.GetDataSize(), 0);
  return true;
}

bool Scalar::SetValue(const char* data, size_t len) {
  if (len == kBadLength) return false;
  if (len == 0 || data == nullptr) {
    value_.Clear();
    return true;
  }
  value_.SetEqualTo(data, len, len);
  return true;
}

bool Scalar::CopyValue(const Variable& src) {
  // Without this, SetValue would be handed a pointer into the very buffer it overwrites.
  if (&src == this) return true;
  const ZoData& other = static_cast<const Scalar&>(src).value_;
  return SetValue(other.GetData(), other.GetDataSize());
}

bool Scalar::WriteDump(DumpStream& stream) const {
  const size_t length = value_.GetDataSize();
  // The length field is an unsigned int, so a longer value goes to the base class instead.
  if (!HasDumpableName() || length > UINT_MAX) return Variable::WriteDump(stream);
  return WriteDumpHead(stream, kKindText) && stream.WriteUnsigned(GetFlags()) &&
         stream.WriteUnsigned(static_cast<unsigned>(length)) && stream.Write(value_.GetData(), length);
}

// Starts at the flags: kind and name must have been read already.
bool Scalar::ReadDump(DumpStream& stream) {
  unsigned flags = 0;
  unsigned length = 0;
  if (!stream.ReadUnsigned(&flags, '\n') || !stream.ReadUnsigned(&length, '\n')) return false;
  // The stored key decides how the value is handed out, not the file.
  SetFlags(flags & ~kFlagByReference);
  // Checked before the buffer is made, so a damaged length cannot demand a huge allocation.
  if (length > stream.GetReadableBound()) return stream.Fail("a text value is longer than the rest of the file");
  value_.Clear();
  if (length == 0) return true;
  if (!value_.SetBufferSize(length)) return stream.Fail("no memory for a text value");
  if (!stream.ReadBytes(value_.GetData(), length)) return false;
  // The value takes its length only once its bytes have all arrived.
  value_.SetUsableDataSize(length);
  return true;
}

}  // namespace quorvel::variable
