#pragma once
// The type of a value exchanged with an object handler: a type key with
// optional enumeration, array and structure details, and the text form in
// which handlers describe parameters and structure members. The layout is
// shared with the handler plug-ins, which compile the same header.
#include <cstdint>
#include <memory>
#include <vector>

#include "string/wide_string.h"

namespace quorvel::meta_object {

class TypeDesc {
 public:
  enum Key : int32_t {
    kVoid = 0,
    kInt = 1,
    kReal = 2,
    kString = 3,
    kChar = 4,
    kBool = 5,
    kDate = 6,
    kCurrency = 7,
    kServerText = 8,  // the server's own text value (type::Text)
    kStruct = 16,
    kUnknown = 0xFFFD,
    kEnum = 0xFFFE,
    kObject = 0xFFFF,
  };
  enum RefType : int32_t { kByValue = 0, kByReference = 1 };

  class ArrayInfo {
   public:
    struct Dimension {
      int32_t first;
      int32_t count;
      bool operator==(const Dimension& other) const { return first == other.first && count == other.count; }
    };
    virtual ~ArrayInfo() = default;
    void AddDimensionInfo(int first, int count) { dimensions_.push_back({first, count}); }
    // Dimension n (from 0); false when there is none.
    bool GetDimensionInfo(int n, int& first, int& count) const;
    int GetDimensionCount() const { return static_cast<int>(dimensions_.size()); }
    void Clear() { dimensions_.clear(); }
    // Reads "first,count" pieces joined by ":"; 1.
    int Deserialize(const WideString& text);
    void Serialize(WideString& out) const;
    bool operator==(const ArrayInfo& other) const { return dimensions_ == other.dimensions_; }

   private:
    std::vector<Dimension> dimensions_;
  };

  class EnumInfo {
   public:
    struct Item {
      WideString name;
      long value;
    };
    virtual ~EnumInfo() = default;
    void AddEnumItem(const WideString& name, long value) { items_.push_back({name, value}); }
    size_t GetItemCount() const { return items_.size(); }
    const Item* GetItem(size_t n) const { return n < items_.size() ? &items_[n] : nullptr; }
    void Clear() { items_.clear(); }
    // Reads name=value items joined by ","; 1.
    int Deserialize(const WideString& text);
    void Serialize(WideString& out) const;

   private:
    std::vector<Item> items_;
  };

  class StructInfo {
   public:
    StructInfo() = default;
    StructInfo(const StructInfo& other);
    StructInfo& operator=(const StructInfo&) = delete;
    virtual ~StructInfo();
    // Takes the member (its name is its extra text).
    void AddMember(std::unique_ptr<TypeDesc> member) { members_.push_back(std::move(member)); }
    size_t GetMemberCount() const { return members_.size(); }
    const TypeDesc* GetMember(size_t n) const { return n < members_.size() ? members_[n].get() : nullptr; }
    const WideString& GetName() const { return name_; }
    void SetName(const WideString& name) { name_ = name; }
    void Clear();
    // Reads "[name]" and members joined by "!"; 0 for a "[" without "]".
    int Deserialize(const WideString& text);
    void Serialize(WideString& out) const;
    bool operator==(const StructInfo& other) const;

   private:
    WideString name_;
    std::vector<std::unique_ptr<TypeDesc>> members_;
  };

  TypeDesc() : TypeDesc(kVoid, kByValue, false) {}
  TypeDesc(Key key, RefType ref, bool array);
  // The key from a type name (INT, FLOAT, TEXT ... in any case).
  TypeDesc(const WideString& typeName, RefType ref, bool array);
  TypeDesc(Key key, const WideString& name, const WideString& native);
  TypeDesc(const TypeDesc& other);
  TypeDesc& operator=(const TypeDesc& other);
  virtual ~TypeDesc();

  // The left operand decides which details are compared.
  bool operator==(const TypeDesc& other) const;
  bool operator!=(const TypeDesc& other) const { return !(*this == other); }

  // Empties the texts and details; key and reference kind 0.
  void Clear();
  // Reads the text form; 1 (0 for a structure name without "]").
  int Deserialize(const WideString& text);
  void Serialize(WideString& out) const;

  // Replaces the array details by those read from a dimension list.
  int SetArrayInfo(const WideString& dimensions);
  void MakeEnum();
  void MakeStruct();
  bool CreateArrayInfo();
  int GetDimensionCount() const { return arrayInfo_ ? arrayInfo_->GetDimensionCount() : 0; }

  Key GetKey() const { return key_; }
  void SetKey(Key key) { key_ = key; }
  RefType GetRefType() const { return ref_; }
  void SetRefType(RefType ref) { ref_ = ref; }
  const WideString& GetName() const { return name_; }
  void SetName(const WideString& name) { name_ = name; }
  const WideString& GetNativeType() const { return native_; }
  void SetNativeType(const WideString& native) { native_ = native; }
  const WideString& GetExtra() const { return extra_; }
  void SetExtra(const WideString& extra) { extra_ = extra; }
  EnumInfo* GetEnumInfo() const { return enumInfo_.get(); }
  ArrayInfo* GetArrayInfo() const { return arrayInfo_.get(); }
  StructInfo* GetStructInfo() const { return structInfo_.get(); }

  // The key of an exact name of the text form ("Int", "Object" ...);
  // kUnknown for any other.
  static Key KeyOfName(const wchar_t* name);

 private:
  void CreateDetails(bool array);

  std::unique_ptr<EnumInfo> enumInfo_;
  std::unique_ptr<ArrayInfo> arrayInfo_;
  std::unique_ptr<StructInfo> structInfo_;
  Key key_ = kVoid;
  RefType ref_ = kByValue;
  WideString name_;
  WideString native_;
  WideString extra_;
};

}  // namespace quorvel::meta_object
