#pragma once
// The text variable: one byte string of any bytes, NUL included.

#include "string/zo_data.h"
#include "variable/variable.h"

namespace quorvel::variable {

class Scalar : public Variable {
public:
  Scalar(const char* name, const char* userReference, VariableStore* owner);
  Scalar(const char* name, const char* userReference, VariableStore* owner, const char* data,
         size_t len);
  Scalar(const Variable& src, bool copyFlags);

  void Assign(const Variable& src, bool copyFlags) override;
  Variable* Clone(bool copyFlags, Variable* target = nullptr) const override;
  int GetType() const override { return kKindText; }
  size_t GetSize() const override { return value_.GetDataSize(); }
  bool GetDescription(ZoText& out) const override;
  // Kind, name, flags, length and the value's bytes.
  bool WriteDump(DumpStream& stream) const override;
  bool ReadDump(DumpStream& stream) override;

  // out becomes the value; an empty value clears out.
  bool GetValue(ZoText& out) const;
  // False (value unchanged) for the length (size_t)-1, which no caller passes.
  bool SetValue(const char* data, size_t len);
  // The caller makes sure that src is a scalar.
  bool CopyValue(const Variable& src);

  const ZoData& Value() const { return value_; }

private:
  ZoData value_;
};

}  // namespace quorvel::variable
