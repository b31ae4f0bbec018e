#pragma once
// Typed values exchanged with object handlers: parameters, results and
// collection items. The server and every handler plug-in compile these
// classes alike; each side calls the other's virtual operations, so their
// order is part of the plug-in interface.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "meta_object/type_desc.h"
#include "string/wide_string.h"
#include "string/zo_text.h"

namespace quorvel::meta_object {

class Handler;

enum ParamDirection : int32_t { kParamIn = 0, kParamOut = 1, kParamInOut = 2 };

// Walks every element of an array in storage order (the last index
// fastest). The caller owns the three bound arrays.
class MultidimensionalArrayIterator {
 public:
  MultidimensionalArrayIterator(unsigned dimensions, int* lower, int* upper, int* current);
  // True once the last element was visited.
  bool EOA();
  void Next();
  int GetPosition() const { return position_; }

 private:
  uint32_t dimensions_;
  int32_t position_ = 0;
  bool end_ = false;
  int* lower_;
  int* upper_;
  int* current_;
};

namespace type {

class Object {
 public:
  explicit Object(const TypeDesc& desc);
  Object(const Object& other);
  Object& operator=(const Object&) = delete;

  virtual ~Object();
  // Gives back what the value holds outside itself (object references,
  // array items); owners call it before deleting the value.
  virtual void ReleaseItem() {}
  virtual Object* Clone() const = 0;
  virtual const TypeDesc& GetMetaItemType() const { return desc_; }
  virtual TypeDesc& GetMetaItemType() { return desc_; }
  virtual bool IsType(TypeDesc::Key key) { return desc_.GetKey() == key; }
  virtual void GetDesc(WideString& out) const = 0;
  virtual void SetDesc(const WideString& text) = 0;
  virtual void GetValueAsString(WideString& out) const { GetDesc(out); }
  virtual void SetValueAsString(const WideString& text) { SetDesc(text); }
  virtual void GetValueAsText(ZoText& out) const;
  virtual void SetValueAsText(const char* text);
  virtual void SetParamName(const WideString& name) { paramName_ = name; }
  virtual const WideString& GetParamName() const { return paramName_; }
  virtual void SetTag(const WideString& tag) { tag_ = tag; }
  virtual const WideString& GetTag() const { return tag_; }
  virtual void SetDirection(ParamDirection direction) { direction_ = direction; }
  virtual ParamDirection GetDirection() const { return direction_; }
  virtual bool IsTagged() const { return !tag_.isEmpty(); }
  // The value stands for a variable of this server ("<@VARPARAM ...>").
  virtual bool IsZeltoVariable() const;
  virtual bool IsOptional() const { return optional_; }
  virtual void SetOptional(bool on) { optional_ = on; }
  virtual void SetOptionalNotSpecified(bool on) { optionalNotSpecified_ = on; }
  virtual bool IsOptionalNotSpecified() const { return optionalNotSpecified_; }
  virtual void SetParamEmptyFlag(bool on) { paramEmpty_ = on; }
  virtual bool IsParamEmptyFlagSet() const { return paramEmpty_; }
  virtual bool CanInvoke() const { return canInvoke_; }
  virtual void SetInvoke(bool on) { canInvoke_ = on; }
  virtual bool IsVariant() const { return variant_; }
  virtual void SetVariant(bool on) { variant_ = on; }
  // The variable the tag binds the value to; 0 when there is none (or a
  // name or scope is 50 characters or longer).
  virtual int GetNameAndScope(WideString& name, WideString& scope) const;
  virtual int SetNameAndScope(const WideString& name, const WideString& scope);

  // The printf-style format of Int and Real values.
  const WideString& GetFormat() const { return format_; }
  void SetFormat(const WideString& format) { format_ = format; }

 protected:
  WideString paramName_;
  WideString tag_;
  ParamDirection direction_ = kParamIn;
  bool optional_ = false;
  bool optionalNotSpecified_ = false;
  bool canInvoke_ = false;
  bool variant_ = false;
  bool paramEmpty_ = false;
  TypeDesc desc_;
  WideString format_;
};

class Bool : public Object {
 public:
  explicit Bool(bool value = false);
  Object* Clone() const override { return new Bool(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString& text) override;
  bool GetValue() const { return value_; }
  void SetValue(bool value) { value_ = value; }

 private:
  bool value_;
};

class Char : public Object {
 public:
  explicit Char(char16_t value = 0);
  Object* Clone() const override { return new Char(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString& text) override;
  char16_t GetValue() const { return value_; }

 private:
  char16_t value_;
};

class Enum : public Object {
 public:
  explicit Enum(long value = 0);
  Object* Clone() const override { return new Enum(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString& text) override;
  long GetValue() const { return value_; }

 private:
  long value_;
};

class Int : public Object {
 public:
  explicit Int(long value = 0);
  Object* Clone() const override { return new Int(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString& text) override;
  long GetValue() const { return value_; }
  void SetValue(long value) { value_ = value; }

 private:
  long value_;
};

class Real : public Object {
 public:
  explicit Real(double value = 0.0);
  Object* Clone() const override { return new Real(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString& text) override;
  double GetValue() const { return value_; }
  void SetValue(double value) { value_ = value; }

 private:
  double value_;
};

class String : public Object {
 public:
  String() : String(TypeDesc::kString) {}
  explicit String(const WideString& value);
  Object* Clone() const override { return new String(*this); }
  void GetDesc(WideString& out) const override { out = value_; }
  void SetDesc(const WideString& text) override { value_ = text; }
  const WideString& GetValue() const { return value_; }

 protected:
  explicit String(TypeDesc::Key key);

  WideString value_;
};

class Currency : public String {
 public:
  Currency() : String(TypeDesc::kCurrency) {}
  Object* Clone() const override { return new Currency(*this); }
};

class Date : public String {
 public:
  Date() : String(TypeDesc::kDate) {}
  Object* Clone() const override { return new Date(*this); }
};

class Struct : public Object {
 public:
  Struct();
  // Members are clones of the listed values, in list order.
  explicit Struct(std::list<Object*>* members);
  Struct(const Struct& other);
  ~Struct() override;
  Object* Clone() const override { return new Struct(*this); }
  void GetDesc(WideString& out) const override { out = WideString(L"structure"); }
  void SetDesc(const WideString&) override {}
  // Takes the member.
  void AddMember(Object* member) { members_.push_back(member); }
  const std::list<Object*>& GetMembers() const { return members_; }

 private:
  std::list<Object*> members_;
};

class Void : public Object {
 public:
  Void();
  Object* Clone() const override { return new Void(*this); }
  void GetDesc(WideString& out) const override { out = WideString(); }
  void SetDesc(const WideString&) override {}
};

class Array : public Object {
 public:
  Array();
  Array(const Array& other);
  ~Array() override;
  // Gives back every item's holdings, then deletes the items.
  void ReleaseItem() override;
  Object* Clone() const override { return new Array(*this); }
  void GetDesc(WideString& out) const override { out = native_; }
  void SetDesc(const WideString& text) override { native_ = text; }

  // Takes the description (which must have array details) and allocates one
  // empty slot per element; false without dimensions or for no elements.
  bool Create(const TypeDesc& desc);
  int GetDimensionCount() const { return desc_.GetDimensionCount(); }
  bool GetDimensionInfo(int n, int& first, int& count) const;
  // The item at one index per dimension; null out of range or empty.
  Object* GetItem(int first, ...) const;
  Object* GetItem(MultidimensionalArrayIterator* it) const;
  // Stores the item at the iterator's position; the array owns it.
  bool SetItem(Object* item, MultidimensionalArrayIterator* it);
  // Row-major position of the indices; -1 when out of range.
  int GetLinearIndex(int* indices, int count) const;
  int GetItemCount() const { return itemCount_; }
  Object* GetItemAt(int position) const;

 private:
  void DeleteItems();

  std::vector<Object*> items_;
  int32_t itemCount_ = 0;
  WideString native_;
};

// A reference to a handler object, holding one reference on it.
class Blob : public Object {
 public:
  Blob();
  explicit Blob(const Handler* object);
  Blob(const Blob& other);
  void ReleaseItem() override;
  Object* Clone() const override { return new Blob(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString&) override {}
  // Releases the object held so far and holds the new one; the handler's
  // AddRef answer when it refuses (the value then holds nothing), else 0.
  int SetValue(const Handler* object);
  Handler* GetValue() const { return object_; }

 private:
  Handler* object_ = nullptr;
};

// The server's own text value (key 8): one narrow text, read and written
// without conversion.
class Text : public Object {
 public:
  explicit Text(const ZoText& text);
  Object* Clone() const override { return new Text(*this); }
  void GetDesc(WideString& out) const override;
  void SetDesc(const WideString& text) override;
  void GetValueAsText(ZoText& out) const override { out = text_; }
  void SetValueAsText(const char* text) override { text_ = text != nullptr ? text : ""; }
  const ZoText& GetText() const { return text_; }

 private:
  ZoText text_;
};

}  // namespace type

// A new empty value of the class the description calls for; null for a
// key without one (8, 0xFFFD).
type::Object* CreateObjectOfType(const TypeDesc& desc);

}  // namespace quorvel::meta_object
