#pragma once
// One set of custom tag definitions: the objects and tags of the package
// files (XML, ISO-8859-1) of one directory. The server keeps a system-wide
// set and one per application; requests read a set under its read lock and
// Load runs only under its write lock.
#include <cstddef>

#include "collect/object_ptr_array.h"
#include "resource/error_codes.h"
#include "string/zo_text.h"

namespace quorvel::zml {

class CustomTags {
 public:
  class PackageDef {
   public:
    virtual ~PackageDef() = default;
    ZoText id;
    ZoText author;
    ZoText version;
    ZoText copyright;
    ZoText description;
  };

  class ObjectDef {
   public:
    virtual ~ObjectDef() = default;
    ZoText id;
    ZoText type;          // COM, JAVABEAN or ZCF
    ZoText systemObject;  // TRUE or FALSE
    ZoText name;          // class or program identifier
    ZoText initString;
    ZoText scope;
    ZoText user;
    // Never logged or shown. A password element with a setting attribute
    // names the configuration setting that holds it instead.
    ZoText password;
    ZoText passwordSetting;
    ZoText variableName;
    PackageDef* package = nullptr;
    bool valid = false;
  };

  class AttrDef {
   public:
    virtual ~AttrDef() = default;
    ZoText name;
    ZoText required;  // TRUE or FALSE
    ZoText type;      // kept, not used
    ZoText defaultValue;
    ZoText description;
    bool valid = false;
  };

  class TagDef {
   public:
    TagDef() = default;
    TagDef(const TagDef&) = delete;
    TagDef& operator=(const TagDef&) = delete;
    virtual ~TagDef() { attributes.DeleteAll(); }
    ZoText name;
    ZoText objectId;
    ZoText methodType;  // INVOKE, GET or SET
    ZoText method;
    ZoText encoding;    // upper-cased; may be empty
    ZoText description;
    collect::ObjectPtrArray<AttrDef> attributes;
    const ObjectDef* object = nullptr;  // null when none was found
    PackageDef* package = nullptr;
    bool valid = false;
  };

  // Results of Load.
  static constexpr int kNoDirectory = kErrInvalidParameter;
  static constexpr int kNoPackageFiles = kErrNoSuchFile;
  static constexpr int kNoFileOpened = -6;

  CustomTags() = default;
  CustomTags(const CustomTags&) = delete;
  CustomTags& operator=(const CustomTags&) = delete;
  ~CustomTags();

  // Replaces the definitions by those of the directory's *.xml files (null
  // or empty: the directory of the last load). 0 when a file was opened,
  // else kNoDirectory, kNoPackageFiles or kNoFileOpened.
  int Load(const char* directory);

  // The first tag of that name (any case) that has an object definition.
  const TagDef* FindTagDef(const char* name) const;
  // The first object definition of that id (any case).
  const ObjectDef* FindObjectDef(const char* id) const;

  size_t GetTagCount() const { return tags_.GetCount(); }
  const TagDef* GetTagAt(size_t index) const { return tags_.GetAt(index); }

  bool IsSystemWide() const { return systemWide_; }
  void SetSystemWide(bool on) { systemWide_ = on; }
  const ZoText& GetDirectory() const { return directory_; }

 private:
  void Clear();
  // Reads one package file; true when its header and XML were sound.
  bool ReadPackageFile(const char* path);

  collect::ObjectPtrArray<ObjectDef> objects_;
  collect::ObjectPtrArray<TagDef> tags_;
  collect::ObjectPtrArray<PackageDef> packages_;
  ZoText directory_;
  bool systemWide_ = false;
};

}  // namespace quorvel::zml
