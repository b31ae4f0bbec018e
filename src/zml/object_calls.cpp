// The tag unit's calls into objects: @CALLMETHOD with its argument and
// type lists, one item of an object's collection, and the assignments
// whose value is @CREATEOBJECT, @OBJECTAT or @CALLMETHOD.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/secret_mask.h"
#include "meta_object/handler.h"
#include "meta_object/identity.h"
#include "meta_object/object_errors.h"
#include "meta_object/types.h"
#include "request/object_call_lock.h"
#include "request/object_values.h"
#include "request/page_text.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_objects.h"
#include "variable/variable_store_service.h"
#include "zml/object_calls.h"
#include "zml/substitute.h"
#include "zml/tag.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml {

namespace {

using meta_object::Handler;
using meta_object::TypeDesc;

// Substitutes the whole of text in place.
void Substitute(Request* request, ZoText& text, bool valuesOnly) {
  SubstituteMetaTags(request, text, kWholeText, valuesOnly, false, false, false);
}

// Reads an attribute by name or position with its quotes removed and
// substitutes it.
ZoText ReadSubstituted(CTagIterator& it, const char* name, int position, Request* request, bool valuesOnly) {
  // The quotes come off before the substitution, so quotes that a substituted value brings along
  // stay part of the result.
  ZoText value;
  it.GetAttribute(name, position, value, true);
  Substitute(request, value, valuesOnly);
  return value;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "<@" and a letter at i.
bool OpensMetaTag(const std::string& s, size_t i) {
  // The bound on i + 2 makes an opener that is cut off at the end of the text count as ordinary
  // characters.
  return i + 2 < s.size() && s[i] == '<' && s[i + 1] == '@' && IsLetter(s[i + 2]);
}
// "@@" and a letter at i.
bool OpensShortcut(const std::string& s, size_t i) {
  return i + 2 < s.size() && s[i] == '@' && s[i + 1] == '@' && IsLetter(s[i + 2]);
}
bool IsNameCharacter(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '$' || c == '@' || c == '_';
}

// Gives the item back to the handler of the object it came from.
void ReleaseValue(Handler* object, meta_object::type::Object* value) {
  // Null is accepted, so callers can pass on whatever a failed call left. The item's own content
  // is released before the object goes back to its handler, because it cannot be touched after
  // that.
  if (value == nullptr) return;
  value->ReleaseItem();
  object->Release(value);
}

}  // namespace

void WriteValue(Request* request, const meta_object::type::Object& value, ZoText& out) {
  if (value.GetMetaItemType().GetKey() == TypeDesc::kServerText) {
    // A class method's result: page text already.
    value.GetValueAsText(out);
    return;
  }
  WideString text;
  value.GetValueAsString(text);
  PageText(request).FromWide(text, out);
}

void RecordObjectStatus(Request* request, int status, const ZoText& object) {
  // A status that maps to error 0 adds nothing to the request, so callers may pass a status
  // without testing it.
  const int code = meta_object::StatusToError(status);
  if (code != 0) request->AddError(code, object.GetTextEx());
}

meta_object::MethodType MethodKindOf(const ZoText& methodType) {
  ZoText kind(methodType);
  kind.UpperCase();
  if (kind == "GET") return meta_object::kPropertyGet;
  if (kind == "SET") return meta_object::kPropertySet;
  return meta_object::kMethodCall;
}

bool InvokeObjectMethod(Request* request, Handler* object, const ZoText& method, meta_object::MethodType kind,
                        const std::vector<ZoText>& arguments, const std::vector<ZoText>& types,
                        meta_object::type::Object** result, const ZoText& label) {
  RequestObjects* objects = request->GetApplication().GetObjects();
  // Without the application's object service the result is false and *result is left as the caller
  // set it, so callers start it at null.
  return objects != nullptr && objects->InvokeMethod(request, object, method, kind, arguments, types, result, label);
}

// Splits an argument list at its top-level commas while a stack tracks the open tags, shortcuts,
// brackets and quotes. The list a, "b,c", <@VAR x> gives the three arguments a and b,c and <@VAR
// x>: outer quotes are dropped, tags are kept as written for a later substitution. An empty text
// still gives one empty argument, so a caller that wants none must not call this.
void Tag::SplitMethodArguments(const ZoText& text, std::vector<ZoText>& arguments) {
  arguments.clear();
  const std::string s(text.GetTextEx(), text.GetUsableDataSize());
  std::string stack;  // open constructs: '<', '@', '[' or a quote character
  std::string current;
  // The number of blanks at the end of current that finish cuts off. It counts only blanks outside
  // any construct and returns to 0 at the next other character, so "a b ," gives "a b" and blanks
  // inside quotes survive.
  size_t trailing = 0;
  const auto finish = [&] {
    current.erase(current.size() - trailing);
    arguments.emplace_back(current.c_str(), current.size());
    current.clear();
    trailing = 0;
  };
  // Opens a metatag or shortcut at i inside any construct; true when it did.
  const auto openNested = [&](size_t& i) {
    // For a metatag both opening characters are consumed here. For a shortcut only the first @ is;
    // the second is read in the next round as a name character, so the text still comes out as
    // @@name.
    if (OpensMetaTag(s, i)) {
      current += "<@";
      stack += '<';
      ++i;
      return true;
    }
    if (OpensShortcut(s, i)) {
      current += '@';
      stack += '@';
      return true;
    }
    return false;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (stack.empty()) {
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
        if (!current.empty()) {
          current += c;
          ++trailing;
        }
        continue;
      }
      if (c == '\'' || c == '"') {
        stack += c;
      } else if (c == ',') {
        finish();
      } else if (!openNested(i)) {
        current += c;
      }
      trailing = 0;
      continue;
    }
    const char top = stack.back();
    if (top == '<') {
      if (openNested(i)) continue;
      // A quote inside a tag opens its own level, so a > within a quoted attribute does not end
      // the tag. Here the quote is kept, because the tag must stay intact.
      if (c == '\'' || c == '"') stack += c;
      if (c == '>') stack.pop_back();
      current += c;
    } else if (top == '@') {
      if (openNested(i)) continue;
      if (c == '[') {
        stack += '[';
        current += c;
      } else if (IsNameCharacter(c)) {
        current += c;
      } else {
        // The name ends here; the enclosing level reads the character.
        stack.pop_back();
        // Steps back so that the loop reads this character again one level up. In @@x,1 the comma
        // ends the name and is then seen at the top level, where it separates the two arguments.
        --i;
      }
    } else if (top == '[') {
      if (openNested(i)) continue;
      if (c == ']') stack.pop_back();
      current += c;
    } else {  // a quoted string
      if (openNested(i)) continue;
      if (c == top) {
        stack.pop_back();
        // Only the quotes around a whole top-level piece are dropped; those inside a tag or
        // brackets belong to that construct and stay.
        if (!stack.empty()) current += c;
      } else {
        current += c;
      }
    }
  }
  // A trailing comma leaves current empty and so gives one more, empty argument. A construct still
  // open at the end does not lose its argument: what was collected is added.
  if (current.empty()) {
    arguments.emplace_back();
  } else {
    finish();
  }
}

// Splits a comma-separated type list, where a comma counts as a separator only when an even number
// of double and of single quotes precede it in the item. In "a,b",int the first comma follows one
// quote and stays, the second follows two and separates. An empty text gives one empty type, so
// CallMethod checks for content first.
void Tag::SplitTypeList(const ZoText& text, std::vector<ZoText>& types) {
  types.clear();
  const std::string s(text.GetTextEx(), text.GetUsableDataSize());
  std::string item;
  int doubles = 0;
  int singles = 0;
  const auto finish = [&] {
    // Trailing blanks go first so that a closing quote is the last character when StripQuotes
    // looks at the item.
    const size_t end = item.find_last_not_of(" \t");
    item.erase(end == std::string::npos ? 0 : end + 1);
    ZoText value(item.c_str(), item.size());
    value.StripQuotes();
    types.push_back(value);
    item.clear();
    doubles = singles = 0;
  };
  for (const char c : s) {
    if (c == ',' && doubles % 2 == 0 && singles % 2 == 0) {
      finish();
      continue;
    }
    if (item.empty() && (c == ' ' || c == '\t')) continue;
    if (c == '"') ++doubles;
    if (c == '\'') ++singles;
    item += c;
  }
  // A list that ends inside quotes loses its last item.
  if (doubles % 2 == 0 && singles % 2 == 0) finish();
}

// Runs a method call tag and either writes the result's text to out or stores the result in the
// variable name. With valuesOnly it returns false before out is touched. True means that the
// object was found and the call was attempted; a failed call shows only in the errors recorded on
// the request.
bool Tag::CallMethod(Tag*, bool valuesOnly, ZoText& out, CTagIterator& it, Request* request, const ZoText& name,
                     const ZoText& scope, bool intoVariable, variable::CookieVariableAttributes* attributes) {
  if (valuesOnly || request == nullptr) return false;
  out.Clear();
  const ZoText object = ReadSubstituted(it, "OBJECT", 1, request, false);
  ZoText method;
  // METHOD is read without substitution, unlike the other attributes. The argument list has to be
  // split first, or a comma in a substituted value would split an argument in two; only the method
  // name is substituted below, and the arguments go on as written.
  it.GetAttribute("METHOD", 2, method, true);
  const ZoText objectScope = ReadSubstituted(it, "SCOPE", 0, request, false);
  const ZoText methodType = ReadSubstituted(it, "METHODTYPE", 0, request, false);
  const ZoText typeText = ReadSubstituted(it, "PARAMTYPES", 0, request, false);

  VariableStoreService* variables = request->GetVariableService();
  Handler* instance = nullptr;
  if (variables == nullptr || variables->GetObject(request, object, objectScope, &instance) != 0 ||
      instance == nullptr) {
    request->AddError(kErrNotFound, object.GetTextEx());
    return false;
  }

  const std::string text(method.GetTextEx(), method.GetUsableDataSize());
  const size_t paren = text.find('(');
  // For Add(f(1), 2) the first parenthesis ends the name Add and the last closing one ends the
  // list, which leaves f(1), 2. A text that begins with a parenthesis is taken whole as the name,
  // and a missing closing parenthesis lets the list run to the end.
  const bool hasArguments = paren != std::string::npos && paren > 0;
  ZoText methodName = hasArguments ? ZoText(text.c_str(), paren) : method;
  Substitute(request, methodName, false);
  methodName.TrimSpaces(true);
  methodName.TrimSpaces(false);
  std::string argumentText;
  if (hasArguments) {
    argumentText = text.substr(paren + 1);
    const size_t close = argumentText.rfind(')');
    if (close != std::string::npos) argumentText.erase(close);
  }
  std::vector<ZoText> arguments;
  std::vector<ZoText> types;
  // Empty parentheses must give no arguments, while the splitter would return one empty argument.
  if (!argumentText.empty()) SplitMethodArguments(ZoText(argumentText.c_str(), argumentText.size()), arguments);
  if (typeText.GetUsableDataSize() != 0) SplitTypeList(typeText, types);

  meta_object::type::Object* result = nullptr;
  InvokeObjectMethod(request, instance, methodName, MethodKindOf(methodType), arguments, types, &result, object);
  if (result != nullptr) {
    if (intoVariable) {
      AssignObjectToVariable(result, request, name, scope, attributes);
    } else {
      const int key = result->GetMetaItemType().GetKey();
      // These kinds are not written as page text; out stays empty for them.
      if (key != TypeDesc::kVoid && key != TypeDesc::kStruct && key != TypeDesc::kUnknown &&
          key != TypeDesc::kEnum && key != TypeDesc::kObject) {
        WriteValue(request, *result, out);
      }
    }
    // The result goes back to its handler while the reference to that handler is still held, so
    // this has to come before the release of instance.
    ReleaseValue(instance, result);
  }
  instance->Release();
  return true;
}

// Fetches one item of an object's collection by its number, counted from 1. The caller owns both
// results: the item goes back to *holder, and then *holder itself is released. *holder can be set
// although the item is null, for example for a number out of range, so it needs its own check.
meta_object::type::Object* Tag::GetCollectionItem(Request* request, const ZoText& object, const ZoText& scope,
                                                  const ZoText& number, Handler** holder) {
  if (holder != nullptr) *holder = nullptr;
  if (request == nullptr || holder == nullptr || number.GetUsableDataSize() == 0) return nullptr;
  // Text that is no number converts to 0, which the range check below turns into no item without
  // an error.
  const long n = std::atol(number.GetTextEx());
  VariableStoreService* variables = request->GetVariableService();
  if (variables == nullptr || variables->GetObject(request, object, scope, holder) != 0 || *holder == nullptr) {
    *holder = nullptr;
    request->AddError(kErrNotFound, object.GetTextEx());
    return nullptr;
  }
  Handler* instance = *holder;
  // The whole walk to the item is one call of a shared object.
  const ObjectCallLock lock(request, instance);
  if (!lock.Held()) return nullptr;
  meta_object::context::CollectionContext collection;
  int status = instance->OpenCollection(collection);
  if (status != 0) {
    RecordObjectStatus(request, status, object);
    return nullptr;
  }
  meta_object::type::Object* item = nullptr;
  int size = 0;
  status = instance->GetCollectionSize(collection, size);
  // Item numbers count from 1; 0 and below name no item.
  if (status == 0 && n >= 1 && n <= size) {
    // For item 3 two items are skipped and the next one is fetched; for item 1 nothing is skipped.
    if (n > 1) status = instance->SkipItems(collection, static_cast<int>(n - 1));
    if (status == 0) {
      std::list<meta_object::type::Object*> items;
      int delivered = 0;
      status = instance->GetNextItems(collection, 1, items, &delivered);
      // The handler may deliver items and still report a failure, or deliver more than one. The
      // first is kept only on success, and the rest go back here so that none is leaked.
      for (meta_object::type::Object* fetched : items) {
        if (item == nullptr && status == 0) {
          item = fetched;
        } else {
          ReleaseValue(instance, fetched);
        }
      }
    }
  }
  if (status != 0) RecordObjectStatus(request, status, object);
  // The collection was opened, so it is closed whatever the walk returned. The walk's status is
  // recorded beforehand because this call overwrites it, and a failed close does not discard an
  // item already fetched.
  status = instance->CloseCollection(collection);
  if (status != 0) RecordObjectStatus(request, status, object);
  return item;
}

// Assigns one collection item to a variable; out is left empty, and the result is true only when
// the assignment succeeded.
bool Tag::AssignObjectAt(Tag*, bool valuesOnly, ZoText& out, CTagIterator& it, Request* request,
                         const ZoText& name, const ZoText& scope, variable::CookieVariableAttributes* attributes) {
  out.Clear();
  if (request == nullptr) return false;
  const ZoText object = ReadSubstituted(it, "OBJECT", 1, request, valuesOnly);
  const ZoText objectScope = ReadSubstituted(it, "SCOPE", 0, request, valuesOnly);
  const ZoText number = ReadSubstituted(it, "NUM", 0, request, valuesOnly);
  Handler* holder = nullptr;
  meta_object::type::Object* item = GetCollectionItem(request, object, objectScope, number, &holder);
  bool assigned = false;
  if (item != nullptr) {
    const int status = AssignObjectToVariable(item, request, name, scope, attributes);
    if (status != 0) {
      request->AddError(status, object.GetTextEx());
    } else {
      assigned = true;
    }
    // The item is given back on both outcomes, and before the holder, whose Release must not come
    // while the item is still out.
    ReleaseValue(holder, item);
  }
  if (holder != nullptr) holder->Release();
  return assigned;
}

// Creates an object under a variable's name from the tag's attributes. It writes no text, and a
// missing variable name ends it before any attribute is read or substituted.
bool Tag::AssignCreatedObject(Tag*, bool valuesOnly, ZoText& out, CTagIterator& it, Request* request,
                              const ZoText& name, const ZoText& scope, variable::CookieVariableAttributes*) {
  out.Clear();
  if (request == nullptr || name.GetUsableDataSize() == 0) return false;
  CreateObjectRequest record;
  record.handlerType = ReadSubstituted(it, "TYPE", 1, request, valuesOnly);
  record.objectId = ReadSubstituted(it, "OBJECTID", 2, request, valuesOnly);
  record.initString = ReadSubstituted(it, "INITSTRING", 0, request, valuesOnly);
  record.expiryUrl = ReadSubstituted(it, "EXPIRYURL", 0, request, valuesOnly);
  record.userName = ReadSubstituted(it, "USER", 0, request, valuesOnly);
  record.password = ReadSubstituted(it, "PASSWORD", 0, request, valuesOnly);
  record.systemObject = ReadSubstituted(it, "SYSTEMOBJECT", 0, request, valuesOnly);
  if (record.objectId.GetUsableDataSize() == 0) {
    request->AddError(meta_object::kErrBadIdentity, nullptr);
    return false;
  }
  record.handlerType.UpperCase();
  RequestObjects* objects = request->GetApplication().GetObjects();
  // A missing object service is treated like a failed creation and reported with the same error.
  Handler* object = objects != nullptr ? objects->CreateObjectInstance(name, scope, record, request) : nullptr;
  if (object == nullptr) {
    // An identity may carry credentials ("?Username=...?Password=..."):
    // the page and the log get it without them, and anything else that
    // looks like a secret masked.
    const std::string identity =
        meta_object::Identity(("object://" + std::string(record.objectId.GetTextEx())).c_str()).WithoutCredentials();
    // Cuts off the prefix that was added only so that Identity could parse the id; the cut relies
    // on the prefix still standing at the front.
    ZoText shown(identity.c_str() + std::strlen("object://"));
    codec::MaskSecretsInUrl(shown);
    request->AddError(meta_object::kErrInstanceNotCreated, shown.GetTextEx());
    return false;
  }
  // The variable holds its own reference.
  object->Release();
  return true;
}

}  // namespace quorvel::zml
