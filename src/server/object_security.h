#pragma once
// Which object classes applications may create through the object-handler
// plug-ins, read from an objects file: one stanza per object kind with a
// rule ("All", "None", "Only", "Except") and a list of class names. The
// JAVABEAN stanza also lists the Java archive paths of the Java VM.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "collect/object_ptr_array.h"
#include "string/zo_text.h"
#include "system/mutex.h"

namespace quorvel {

struct TZeltoObjSecurity {
  TZeltoObjSecurity() = default;
  TZeltoObjSecurity(const TZeltoObjSecurity&) = delete;
  TZeltoObjSecurity& operator=(const TZeltoObjSecurity&) = delete;
  ~TZeltoObjSecurity() { classes.DeleteAll(); }

  ZoText kind;
  ZoText rule;
  collect::ObjectPtrArray<ZoText> classes;
};

class ObjectSecurity {
 public:
  static constexpr const char* kDirectoryStanza = "Objects";

  ObjectSecurity();
  ~ObjectSecurity();
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;

  // Reads an objects file; an empty path does nothing, and a file that
  // cannot be read leaves the rules as they were (with a warning).
  void Load(const char* path);
  void Clear();
  // Whether an object of the kind and class may be created; sameObject,
  // when given, decides whether a listed name stands for the class.
  using Matcher = std::function<bool(const std::string& listed)>;
  bool IsAllowed(const char* kind, const char* className, const Matcher& sameObject = nullptr);

  // The rule of one kind, copied, so that it can be applied without the
  // registry's lock (applying it may read files).
  struct KindRule {
    enum Rule { kNone, kAll, kOnly, kExcept };
    Rule rule = kNone;  // also for a kind without a stanza
    std::vector<std::string> classes;
    bool Allows(const char* className, const Matcher& sameObject) const;
  };
  KindRule GetKindRule(const char* kind);
  size_t GetEntryCount();
  // The BEANPATH values of the JAVABEAN stanza, in file order; read while
  // no load runs.
  const collect::ObjectPtrArray<ZoText>& GetBeanPaths() const { return beanPaths_; }

 private:
  Mutex mutex_{Mutex::Private};
  collect::ObjectPtrArray<TZeltoObjSecurity> entries_;
  collect::ObjectPtrArray<ZoText> beanPaths_;
};

}  // namespace quorvel
