#pragma once
// The evaluation of a custom tag: a tag of a package file that calls a
// method of an object, or reads or writes one of its properties, with the
// tag's attributes as arguments.
#include <vector>

#include "meta_object/info.h"
#include "string/zo_text.h"
#include "zml/tag.h"

namespace quorvel {
class CTagIterator;
class Request;
}  // namespace quorvel

namespace quorvel::zml {

class CustomTagSets;

// One occurrence of a tag name that is no built-in keyword. The definition
// is copied while the set's read lock is held and the lock is given back at
// once: the call may run pages that use custom tags, or reload the sets,
// which must not wait for a lock this thread holds.
class CustomTagCall {
 public:
  // name is the tag's name as written ("@MYTAG"), looked up in sets (null:
  // none defined).
  CustomTagCall(Request* request, const ZoText& name, CustomTagSets* sets);

  bool IsDefined() const { return defined_; }
  // The definition's ENCODING word (upper-cased; may be empty).
  const ZoText& GetEncoding() const { return encoding_; }
  // Arguments and result as Tag::Evaluate; false leaves the tag in the text.
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext, SubstitutionFlags* flags,
                Request* request) const;

 private:
  struct Attribute {
    ZoText name;
    bool required = false;
    ZoText defaultValue;
  };

  bool defined_ = false;
  ZoText tagName_;
  ZoText encoding_;
  ZoText method_;
  meta_object::MethodType kind_ = meta_object::kMethodCall;
  ZoText objectType_;
  ZoText objectName_;
  ZoText user_;
  ZoText password_;
  ZoText passwordSetting_;
  ZoText systemObject_;
  ZoText variableName_;
  ZoText scope_;
  std::vector<Attribute> attributes_;
};

// Evaluates a custom tag occurrence; arguments and result as Tag::Evaluate.
bool EvaluateCustomTag(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext, SubstitutionFlags* flags,
                       char* sqlState, Request* request);

}  // namespace quorvel::zml
