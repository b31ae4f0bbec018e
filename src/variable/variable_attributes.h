#pragma once
// Attributes that may travel with a variable: none (the plain kind) or the
// settings of a cookie-scope variable.

#include "string/zo_text.h"

namespace quorvel::variable {

class VariableAttributes {
public:
  enum Kind : int { kPlain = 0, kCookie = 1, kCreateObject = 2 };

  VariableAttributes() = default;
  VariableAttributes(const VariableAttributes&) = default;
  VariableAttributes& operator=(const VariableAttributes&) = delete;
  virtual ~VariableAttributes() = default;

  virtual int GetType() const { return kPlain; }
  virtual VariableAttributes& Assign(const VariableAttributes& other);
  // New attributes of the same kind, empty; null when memory runs out.
  virtual VariableAttributes* NewEmpty() const;
  // A copy; null when memory runs out.
  virtual VariableAttributes* Clone() const;
};

class CookieVariableAttributes : public VariableAttributes {
public:
  CookieVariableAttributes() = default;
  CookieVariableAttributes(const CookieVariableAttributes& other) = default;

  int GetType() const override { return kCookie; }
  VariableAttributes& Assign(const VariableAttributes& other) override;
  VariableAttributes* NewEmpty() const override;
  VariableAttributes* Clone() const override;

  ZoText expires;  // the expiry text as the assignment gave it
  ZoText path;
  ZoText domain;
  bool secure = false;
};

}  // namespace quorvel::variable
