/*
 * Lets the host create, describe and call Java objects through JNI. Creating or binding sets
 * object_, class_ and the identity, on which the later steps work. Introspection then writes
 * property accessors and methods into the environment's cache under that identity; method ids
 * point back into that list by position, so looking one up needs a filled cache. A method call
 * keeps its state in call.data and a collection walk keeps a JCollection in collection.data, from
 * open to close. The open steps attach the thread and the close steps detach it, so they must be
 * paired.
 */
#include "plugin/javabean/bean_handler.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "meta_object/identity.h"
#include "plugin/javabean/bean_method_invoke.h"
#include "plugin/javabean/bean_module.h"
#include "plugin/javabean/java_types.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

constexpr const char* kAllowListKey = "AllowedClasses";
// Local references asked for with PushLocalFrame while the cache is filled; the matching
// PopLocalFrame drops whatever the loops left behind.
constexpr jint kLocalFrame = 32;

// A WideString may hold a null pointer, from which a std::wstring must not be built; it becomes
// the empty string, so null and empty compare equal in this file.
std::wstring Wide(const WideString& text) {
  return text.getWideCharPtr() != nullptr ? std::wstring(text.getWideCharPtr()) : std::wstring();
}

// One entry of the allow-list: a class name, a package ("java.util." or
// "java.util.*", its classes and sub-packages) or "*" (every class).
bool EntryAllows(const std::string& entry, const std::string& className) {
  if (entry == "*") return true;
  if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, ".*") == 0) {
    // Only the star is cut and the dot stays: "java.util.*" becomes "java.util.", which matches
    // "java.util.zip.ZipFile" but not "java.utility.Tool".
    const std::string package = entry.substr(0, entry.size() - 1);
    return className.compare(0, package.size(), package) == 0;
  }
  if (!entry.empty() && entry.back() == '.') return className.compare(0, entry.size(), entry) == 0;
  return entry == className;
}

// The handlers.ini allow-list of the JavaBean stanza; false when there is none.
bool FindAllowList(const Environment& environment, std::string& list) {
  for (const Handler::Attribute* attribute : environment.attributes) {
    if (attribute == nullptr) continue;
    // The key must match exactly, the stanza's type in any letter case. The first match ends the
    // search, so a later attribute with the same key adds nothing to the list.
    if (std::strcmp(attribute->key.GetTextEx(), kAllowListKey) == 0 &&
        (strcasecmp(attribute->type.GetTextEx(), "JavaBean") == 0 ||
         strcasecmp(attribute->type.GetTextEx(), kHandlerType) == 0)) {
      list = attribute->value.GetTextEx();
      return true;
    }
  }
  return false;
}

// Splits the list at commas, semicolons, spaces and tabs, and stops at the first entry that allows
// the class. In "a.B, c.*" the comma ends "a.B", the space right after it gives an empty entry
// that is skipped, and "c.*" runs to the end of the text. An empty list allows no class.
bool AllowListAllows(const std::string& list, const std::string& className) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(",; \t", start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    if (!entry.empty() && EntryAllows(entry, className)) return true;
    start = end + 1;
  }
  return false;
}

// An argument type fits a parameter type when key, reference flag and
// array shape agree; the native type text counts only when the caller gave
// one (the tags name types by the object model's names alone).
bool ArgumentFits(const TypeDesc& parameter, const TypeDesc& argument) {
  if (parameter.GetKey() != argument.GetKey() || parameter.GetRefType() != argument.GetRefType()) return false;
  if (parameter.GetDimensionCount() != argument.GetDimensionCount()) return false;
  // The test is one-sided: an argument without native text fits whatever native type the parameter
  // has, while an argument that names one must match it exactly, letter case included.
  if (!argument.GetNativeType().isEmpty() && Wide(parameter.GetNativeType()) != Wide(argument.GetNativeType())) {
    return false;
  }
  return true;
}

// The three ":"-separated parts of a method id and its position.
bool MethodIdPosition(const WideString& id, size_t& position) {
  // Exactly two colons are required, and only the last part is read here: "a:b:12" gives position
  // 12, while "a:12" and "a:b:c:12" are refused. On failure position keeps its old value.
  const std::wstring text = Wide(id);
  const size_t first = text.find(L':');
  if (first == std::wstring::npos) return false;
  const size_t second = text.find(L':', first + 1);
  if (second == std::wstring::npos || text.find(L':', second + 1) != std::wstring::npos) return false;
  const std::wstring number = text.substr(second + 1);
  // Nine digits are at most 999999999, which std::stoul can always hold, so it can't throw for
  // range. The digit loop also shuts out signs and blanks, which std::stoul itself would accept.
  if (number.empty() || number.size() > 9) return false;
  for (wchar_t c : number) {
    if (c < L'0' || c > L'9') return false;
  }
  position = static_cast<size_t>(std::stoul(number));
  return true;
}

// Reads one string of a Java array. A null element and a failed read both come back as an empty
// string, with the exception cleared, so callers can't tell them apart. The local reference is
// deleted at once because the callers loop over whole arrays and would otherwise use up their
// local frame.
std::wstring ArrayText(JNIEnv* env, jobjectArray array, jsize i) {
  auto text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
  if (env->ExceptionCheck() || text == nullptr) {
    env->ExceptionClear();
    return std::wstring();
  }
  std::wstring out = JavaToWide(env, text);
  env->DeleteLocalRef(text);
  return out;
}

}  // namespace

// ---- creation and binding ----

bool BeanHandler::CheckSecurity(const char* identityText, context::CreateObjectContext*) {
  const Identity identity(identityText);
  const std::string className = identity.GetHandlerData();
  Environment* environment = GetEnvironment();
  // Stays false when the host has no check of its own. With no allow-list either, that is the
  // final answer, so creation is refused by default.
  bool checked = false;
  if (environment != nullptr && environment->securityCheck != nullptr) {
    info::SecurityInfo question(kHandlerType, className);
    // A refusal by the host is final: the allow-list is not even looked up, so it can narrow the
    // host's answer but never widen it.
    if (!environment->securityCheck(&question)) return false;
    checked = true;
  }
  // The allow-list, when configured, must name the class as well; without
  // the host's check it is the only thing that can allow it.
  std::string list;
  if (environment != nullptr && FindAllowList(*environment, list)) return AllowListAllows(list, className);
  return checked;
}

// Makes the Java object with its no-argument constructor and keeps global references to it and its
// class. The security check has to come first, because looking up the constructor initialises the
// class and so may already run its static code.
int BeanHandler::CreateObjectImp(const char* identityText, context::CreateObjectContext* context) {
  if (!CheckSecurity(identityText, context)) return kBeanSecurity;
  MutableIdentity().SetIdentity(identityText);
  if (!GetIdentity().IsValid()) return kBeanBadIdentity;
  JNIEnv* env = AttachNativeThread();
  if (env == nullptr) return kBeanNotCreated;
  std::string className = GetIdentity().GetHandlerData();
  // FindClass wants "java/util/Date" where the identity says "java.util.Date". The change is made
  // in a copy, so the identity keeps its dots.
  dotsToSlashes(className.data());
  jclass cls = env->FindClass(className.c_str());
  jobject object = nullptr;
  // The exception check stands first in the condition so that it runs even when the class is null;
  // a failed FindClass leaves an exception pending, and few JNI calls are allowed until that is
  // dealt with.
  bool failed = IsJavaExceptionHappened(env, nullptr) || cls == nullptr;
  if (!failed) {
    jmethodID constructor = env->GetMethodID(cls, "<init>", "()V");
    failed = IsJavaExceptionHappened(env, nullptr) || constructor == nullptr;
    if (!failed) {
      object = env->NewObject(cls, constructor);
      failed = IsJavaExceptionHappened(env, nullptr) || object == nullptr;
    }
  }
  if (!failed) {
    // The local references don't outlive this call, while the object is used by later calls,
    // perhaps on other threads. Hence the two global references, which ReleaseObjectImp deletes.
    class_ = static_cast<jclass>(env->NewGlobalRef(cls));
    object_ = env->NewGlobalRef(object);
    failed = object_ == nullptr || class_ == nullptr;
  }
  if (cls != nullptr) env->DeleteLocalRef(cls);
  if (object != nullptr) env->DeleteLocalRef(object);
  if (failed) {
    // A class without a public no-argument constructor leaves nothing held.
    if (object_ != nullptr) env->DeleteGlobalRef(object_);
    if (class_ != nullptr) env->DeleteGlobalRef(class_);
    object_ = nullptr;
    class_ = nullptr;
    DetachNativeThread();
    return kBeanNotCreated;
  }
  // The host is handed this id, by way of GetObjectRef, and never the JNI reference itself.
  objectId_ = RegisterObjectId(object_);
  MutableIdentity().SetIdentity(identityText);
  DetachNativeThread();
  return kBeanOk;
}

// Takes over the caller's reference: no new one is made for the object, yet ReleaseObjectImp
// deletes it with DeleteGlobalRef. The caller must therefore pass a global reference and leave its
// deletion to this handler. Only the class gets a reference of its own here.
int BeanHandler::BindObject(void* object, const char* identityText) {
  if (object == nullptr) return kBeanNothingToBind;
  JNIEnv* env = AttachNativeThread();
  if (env == nullptr) return kBeanNothingToBind;
  object_ = static_cast<jobject>(object);
  jclass cls = env->GetObjectClass(object_);
  class_ = cls != nullptr ? static_cast<jclass>(env->NewGlobalRef(cls)) : nullptr;
  objectId_ = RegisterObjectId(object_);
  if (identityText != nullptr) {
    MutableIdentity().SetIdentity(identityText);
  } else {
    // A returned object gets the identity of its class, so that it can be
    // introspected and called like a created one.
    MutableIdentity().Clear();
    BeanIntrospector introspector;
    if (cls != nullptr && introspector.CreateIntrospector(env)) {
      jstring name = introspector.getClassName(env, cls);
      if (name != nullptr) {
        const std::string text = std::string("JavaBean://") + JavaToUtf8(env, name);
        MutableIdentity().SetIdentity(text.c_str());
        env->DeleteLocalRef(name);
      }
    }
    introspector.DestroyIntrospector(env);
  }
  if (cls != nullptr) env->DeleteLocalRef(cls);
  DetachNativeThread();
  return kBeanOk;
}

// Clears the fields and the registered id but deletes no Java reference. Whoever calls this must
// have deleted the references already or have left them to another owner.
void BeanHandler::ForgetObject() {
  UnregisterObjectId(objectId_);
  objectId_ = 0;
  object_ = nullptr;
  class_ = nullptr;
}

// Lets go of the object without deleting its global references; ReleaseObjectImp is the call that
// ends their life.
void BeanHandler::UnbindObject() {
  ForgetObject();
  MutableIdentity().Clear();
}

int BeanHandler::ReleaseObjectImp() {
  JNIEnv* env = AttachNativeThread();
  // The references must go before ForgetObject, which sets both fields to null. Without a JNIEnv
  // they can't be deleted, but the handler is still emptied.
  if (env != nullptr) {
    if (object_ != nullptr) env->DeleteGlobalRef(object_);
    if (class_ != nullptr) env->DeleteGlobalRef(class_);
  }
  ForgetObject();
  MutableIdentity().Clear();
  UnbindObject();
  if (env != nullptr) DetachNativeThread();
  return kBeanReleased;
}

bool BeanHandler::IsHandlerAvailable(const char* identity) const { return IsValidBeanName(identity); }

// The value is the registered id dressed up as a pointer: it may be compared or passed on, but
// must not be dereferenced. It is null once ForgetObject has set the id to 0.
const void* BeanHandler::GetObjectRef() const { return reinterpret_cast<const void*>(static_cast<uintptr_t>(objectId_)); }

void* BeanHandler::GetObjectRef() { return reinterpret_cast<void*>(static_cast<uintptr_t>(objectId_)); }

bool BeanHandler::IsHandlerClassAvailable() {
  ThreadAttachment attachment;
  JNIEnv* env = attachment.Env();
  if (env == nullptr) return false;
  jclass cls = env->FindClass("BeanHandler");
  const bool failed = IsJavaExceptionHappened(env, nullptr);
  if (cls != nullptr) env->DeleteLocalRef(cls);
  // After DeleteLocalRef the variable is only compared with null, which is still allowed; it must
  // not be passed to JNI any more.
  return !failed && cls != nullptr;
}

const info::HandlerInfo* BeanHandler::GetHandlerInfo() const { return &GetBeanHandlerInfo(); }

// ---- introspection ----

int BeanHandler::OpenIntrospect(const char* identityText) {
  JNIEnv* env = AttachNativeThread();
  if (env == nullptr) return kBeanIntrospection;
  // From here on CloseIntrospect releases the attachment, also on failure.
  // The host passes the object's own identity: it is kept, not written anew.
  if (identityText != nullptr && GetIdentity().GetIdentity() != identityText) {
    MutableIdentity().SetIdentity(identityText);
  }
  if (!GetIdentity().IsValid()) return kBeanBadIdentity;
  Environment* environment = GetEnvironment();
  bool mustFill = false;
  // The cache says through mustFill whether this identity still needs its descriptions. If not,
  // the Java side is not asked again and the stored entry serves this object too.
  if (environment == nullptr || !environment->CacheOpenIntrospect(GetIdentity(), mustFill)) return kBeanIntrospection;
  if (!mustFill) return kBeanOk;
  const int filled = InitIntrospectionCache(env, GetIdentity().GetHandlerData().c_str());
  // The outcome is reported also when filling failed, so that the cache learns that the entry is
  // not usable. The comparison with 0 relies on kBeanOk being 0.
  if (!environment->CacheIntrospectDone(GetIdentity(), filled == 0)) return kBeanIntrospection;
  return filled;
}

// Counterpart of OpenIntrospect: closes the cache entry and gives back the thread attachment taken
// there. The identity must still be the one that was opened, since the cache is addressed by it.
int BeanHandler::CloseIntrospect() {
  if (Environment* environment = GetEnvironment()) environment->CacheCloseIntrospect(GetIdentity());
  DetachNativeThread();
  return kBeanOk;
}

// Describes the class held in class_; the name passed in is not used. An object must therefore
// have been created or bound before, otherwise this fails without asking Java.
int BeanHandler::InitIntrospectionCache(JNIEnv* env, const char*) {
  BeanIntrospector introspector;
  if (class_ == nullptr || !introspector.CreateIntrospector(env)) {
    introspector.DestroyIntrospector(env);
    return kBeanIntrospection;
  }
  int result = kBeanOk;
  // Methods are read only after the accessors succeeded. What was added before a failure is not
  // taken back here; the false success flag in OpenIntrospect marks the entry instead.
  if (!LoadAccessors(env, introspector) || !LoadMethods(env, introspector)) {
    IsJavaExceptionHappened(env, nullptr);
    result = kBeanIntrospection;
  }
  introspector.DestroyIntrospector(env);
  return result;
}

// The Java side fills three arrays of equal length, and element i of types, names and flags
// together describes one property. Each set flag bit then becomes an accessor method of its own in
// the cache.
bool BeanHandler::LoadAccessors(JNIEnv* env, BeanIntrospector& introspector) {
  const int n = introspector.getPropertyCount(env, class_);
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr || IsJavaExceptionHappened(env, nullptr)) return false;
  // The string class was looked up before the frame was pushed, so popping the frame doesn't free
  // it and each way out after this needs its own DeleteLocalRef.
  if (env->PushLocalFrame(kLocalFrame) != 0) {
    IsJavaExceptionHappened(env, nullptr);
    env->DeleteLocalRef(stringClass);
    return false;
  }
  bool result = false;
  jarray types = env->NewObjectArray(n, stringClass, nullptr);
  IsJavaExceptionHappened(env, nullptr);
  jarray names = env->NewObjectArray(n, stringClass, nullptr);
  IsJavaExceptionHappened(env, nullptr);
  jintArray flags = env->NewIntArray(n);
  IsJavaExceptionHappened(env, nullptr);
  if (types != nullptr && names != nullptr && flags != nullptr) {
    const int delivered = introspector.getPropertyInfo(env, class_, n, types, names, flags);
    // From here a bean without properties is a success: nothing is delivered and nothing is added.
    result = true;
    if (delivered > 0) {
      std::vector<jint> bits(static_cast<size_t>(n));
      env->GetIntArrayRegion(flags, 0, n, bits.data());
      if (!IsJavaExceptionHappened(env, nullptr)) {
        for (int i = 0; i < n && result; ++i) {
          const std::wstring name = ArrayText(env, static_cast<jobjectArray>(names), i);
          const std::wstring type = ArrayText(env, static_cast<jobjectArray>(types), i);
          if (IsJavaExceptionHappened(env, nullptr)) {
            result = false;
            break;
          }
          if (name.empty()) continue;
          // One property may yield several accessors. For "size" with flags 3, bit 1 adds getSize
          // and bit 2 adds setSize, while the other four bits are clear and add nothing.
          for (int bit : {1, 2, 4, 8, 16, 32}) {
            if ((bits[static_cast<size_t>(i)] & bit) != 0) AddAccessorMethod(bit, name.c_str(), type.c_str());
          }
        }
      }
    }
  }
  env->PopLocalFrame(nullptr);
  env->DeleteLocalRef(stringClass);
  return result;
}

// Kinds 1, 2 and 4 are the plain get, set and is accessors; 8, 16 and 32 are the same three with
// an index in front. For kind 16 and property "item" the result is a method setItem with the key
// "setItem#16", no return value, and the parameters index and item in that order.
bool BeanHandler::AddAccessorMethod(int kind, const wchar_t* property, const wchar_t* type) {
  const wchar_t* prefix = (kind == 1 || kind == 8) ? L"get" : (kind == 2 || kind == 16) ? L"set" : L"is";
  std::wstring name = prefix;
  if (property != nullptr && *property != 0) {
    name.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(property[0]))));
    name += property + 1;
  }
  // Longer names are cut to 127 characters before the key is built, so the key is made from the
  // shortened name.
  if (name.size() > 127) name.resize(127);
  const bool getter = kind == 1 || kind == 8 || kind == 4 || kind == 32;
  info::cache::CachedMethodInfo description;
  // The cache refuses a second description under one key: accessors are
  // keyed by their kind, so that a method of the same name stays apart.
  description.methodId = WideString((name + L"#" + std::to_wstring(kind)).c_str());
  description.name = WideString(name.c_str());
  description.flags = getter ? kPropertyGet : kPropertySet;
  description.returnType = getter ? GetTypeDesc(type) : TypeDesc(TypeDesc::kVoid, TypeDesc::kByValue, false);
  // The index parameter must be added before the value, because a call's arguments are matched
  // with the parameters by position.
  if (kind == 8 || kind == 16 || kind == 32) {
    TypeDesc index(TypeDesc::kInt, TypeDesc::kByValue, false);
    index.SetNativeType(WideString(type != nullptr ? type : L""));
    description.AddParameter(new info::cache::CachedParamInfo(WideString(L"index"), index, kParamIn));
  }
  if (!getter) {
    description.AddParameter(
        new info::cache::CachedParamInfo(WideString(property != nullptr ? property : L""), GetTypeDesc(type), kParamIn));
  }
  if (Environment* environment = GetEnvironment()) environment->CacheAddMethodInfo(GetIdentity(), description);
  return true;
}

// Works like LoadAccessors with one more level: the outer arrays give each method's name, return
// type and id, and the inner ones, made anew for each method, give its parameters. One failure
// ends the loop and makes the whole load fail.
bool BeanHandler::LoadMethods(JNIEnv* env, BeanIntrospector& introspector) {
  if (env == nullptr) return false;
  const int n = introspector.getMethodCount(env, class_);
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr || IsJavaExceptionHappened(env, nullptr)) return false;
  if (env->PushLocalFrame(kLocalFrame) != 0) {
    IsJavaExceptionHappened(env, nullptr);
    env->DeleteLocalRef(stringClass);
    return false;
  }
  bool result = false;
  jarray names = env->NewObjectArray(n, stringClass, nullptr);
  jarray types = env->NewObjectArray(n, stringClass, nullptr);
  jintArray ids = env->NewIntArray(n);
  if (!IsJavaExceptionHappened(env, nullptr) && names != nullptr && types != nullptr && ids != nullptr) {
    const int delivered = introspector.getMethodInfo(env, class_, n, names, types, ids);
    result = true;
    std::vector<jint> positions(static_cast<size_t>(n));
    if (delivered > 0 && n > 0) {
      env->GetIntArrayRegion(ids, 0, n, positions.data());
      if (IsJavaExceptionHappened(env, nullptr)) result = false;
    }
    for (int i = 0; delivered > 0 && result && i < n; ++i) {
      info::cache::CachedMethodInfo description;
      const std::wstring name = ArrayText(env, static_cast<jobjectArray>(names), i);
      const std::wstring type = ArrayText(env, static_cast<jobjectArray>(types), i);
      if (IsJavaExceptionHappened(env, nullptr)) {
        result = false;
        break;
      }
      description.name = WideString(name.c_str());
      description.flags = kMethodCall;
      description.returnType = GetTypeDesc(type.c_str());
      // The parameter queries want the id that Java delivered for this method, not the loop index;
      // the two need not agree.
      const jint method = positions[static_cast<size_t>(i)];
      const int count = introspector.getParameterCount(env, class_, method);
      jarray parameterNames = env->NewObjectArray(count, stringClass, nullptr);
      jarray parameterTypes = env->NewObjectArray(count, stringClass, nullptr);
      if (IsJavaExceptionHappened(env, nullptr) || parameterNames == nullptr || parameterTypes == nullptr) {
        result = false;
        break;
      }
      // Overloads share a name: the cache key also holds the parameter types.
      std::wstring key = name + L"(";
      if (introspector.getParameterInfo(env, class_, method, count, parameterNames, parameterTypes) != 0) {
        for (int j = 0; j < count; ++j) {
          const std::wstring javaName = ArrayText(env, static_cast<jobjectArray>(parameterNames), j);
          const std::wstring typeText = ArrayText(env, static_cast<jobjectArray>(parameterTypes), j);
          const std::wstring parameterName = !javaName.empty() ? javaName : L"param" + std::to_wstring(j + 1);
          const TypeDesc parameterType = GetTypeDesc(typeText.c_str());
          // The called method can change what an object, an array or a reference points to, so
          // these are marked as going in and out. Plain values only go in.
          const bool inOut = parameterType.GetKey() == TypeDesc::kObject || parameterType.GetArrayInfo() != nullptr ||
                             parameterType.GetRefType() != TypeDesc::kByValue;
          description.AddParameter(new info::cache::CachedParamInfo(WideString(parameterName.c_str()), parameterType,
                                                                     inOut ? kParamInOut : kParamIn));
          // For a method put with the parameter types A and B the key grows from "put(" to
          // "put(A,B" and is closed to "put(A,B)" below; a method without parameters ends as
          // "put()".
          key += (j > 0 ? L"," : L"") + typeText;
        }
      }
      key += L")";
      description.methodId = WideString(key.c_str());
      // Freed on each turn, because two arrays per method would soon exceed the frame's 32
      // references. On the early exits from the loop PopLocalFrame frees them instead.
      env->DeleteLocalRef(parameterNames);
      env->DeleteLocalRef(parameterTypes);
      if (IsJavaExceptionHappened(env, nullptr)) {
        result = false;
        break;
      }
      if (Environment* environment = GetEnvironment()) environment->CacheAddMethodInfo(GetIdentity(), description);
    }
  } else {
    IsJavaExceptionHappened(env, nullptr);
  }
  env->PopLocalFrame(nullptr);
  env->DeleteLocalRef(stringClass);
  return result;
}

// Finds a description by the position in the id alone; the name in the id is not compared. An id
// is thus good only for the cached list it was made from. The result belongs to the cache and must
// not be deleted by the caller.
const info::cache::CachedMethodInfo* BeanHandler::GetMethodCacheEntry(const WideString& id) {
  size_t position = 0;
  if (!MethodIdPosition(id, position)) return nullptr;
  Environment* environment = GetEnvironment();
  const IntrospectionCache::Entry* entry = environment != nullptr ? environment->CacheGetObjectInfo(GetIdentity()) : nullptr;
  if (entry == nullptr || position >= entry->methods.size()) return nullptr;
  auto it = entry->methods.begin();
  std::advance(it, static_cast<long>(position));
  return *it;
}

int BeanHandler::GetMethodIDs(std::list<WideString>*& ids) {
  Environment* environment = GetEnvironment();
  const IntrospectionCache::Entry* entry = environment != nullptr ? environment->CacheGetObjectInfo(GetIdentity()) : nullptr;
  // A class without a single cached method is reported like one that was never introspected. On
  // success the new list passes to the caller.
  if (entry == nullptr || entry->methods.empty()) return kBeanIntrospection;
  ids = new (std::nothrow) std::list<WideString>();
  if (ids == nullptr) return kBeanIntrospection;
  int position = 0;
  for (const info::cache::CachedMethodInfo* method : entry->methods) {
    if (method != nullptr) {
      WideString id;
      CreateMethodID(id, method->name, static_cast<MethodType>(method->flags), position);
      ids->push_back(id);
    }
    // Null entries get no id but still count, because GetMethodCacheEntry counts them as well.
    // With entries A, null, B the ids carry the positions 0 and 2.
    ++position;
  }
  return kBeanOk;
}

int BeanHandler::GetMethodCount() {
  Environment* environment = GetEnvironment();
  const IntrospectionCache::Entry* entry = environment != nullptr ? environment->CacheGetObjectInfo(GetIdentity()) : nullptr;
  // Null entries are included, so this can be larger than the number of ids GetMethodIDs returns.
  // An object that was not introspected gives 0.
  return entry != nullptr ? static_cast<int>(entry->methods.size()) : 0;
}

int BeanHandler::GetMethodInfo(const WideString& id, unsigned long mask, info::MethodInfo*& record,
                               unsigned long tag) {
  const info::cache::CachedMethodInfo* entry = GetMethodCacheEntry(id);
  if (entry == nullptr) return kBeanIntrospection;
  record = new (std::nothrow) info::MethodInfo();
  if (record == nullptr) return kBeanIntrospection;
  // The mask picks the fields to fill, one bit each: mask 3 fills the name and the return type and
  // leaves the rest at their defaults. The id and the caller's tag are set whatever the mask says.
  // The record passes to the caller.
  if ((mask & 1) != 0) record->description = entry->name;
  if ((mask & 2) != 0) record->returnType = entry->returnType;
  if ((mask & 4) != 0) record->parameterCount = entry->parameters != nullptr ? static_cast<int32_t>(entry->parameters->size()) : 0;
  // True for property getters and setters, false for ordinary methods.
  if ((mask & 8) != 0) record->flag = entry->flags != kMethodCall;
  if ((mask & 16) != 0) record->further = entry->description;
  record->methodId = id;
  record->callerValue = static_cast<int32_t>(tag);
  return kBeanOk;
}

int BeanHandler::GetParamInfo(const WideString& id, unsigned int position, unsigned long mask,
                              info::ParamInfo*& record, unsigned long tag) {
  const info::cache::CachedMethodInfo* entry = GetMethodCacheEntry(id);
  if (entry == nullptr) return kBeanIntrospection;
  // Positions start at 0, so a method with two parameters accepts 0 and 1. A position past the end
  // has its own return code, different from the one for an unknown method. No record is made in
  // either case.
  if (entry->parameters == nullptr || position >= entry->parameters->size()) return kBeanBadIdentity;
  auto it = entry->parameters->begin();
  std::advance(it, static_cast<long>(position));
  const info::cache::CachedParamInfo* parameter = *it;
  if (parameter == nullptr) return kBeanIntrospection;
  record = new (std::nothrow) info::ParamInfo();
  if (record == nullptr) return kBeanIntrospection;
  if ((mask & 1) != 0) record->type = parameter->type;
  if ((mask & 2) != 0) record->name = parameter->name;
  if ((mask & 4) != 0) record->direction = parameter->direction;
  if ((mask & 8) != 0) record->optional = parameter->optional;
  if ((mask & 16) != 0) record->variant = parameter->flag;
  record->methodId = id;
  record->callerValue = static_cast<int32_t>(tag);
  record->index = static_cast<int32_t>(position);
  return kBeanOk;
}

int BeanHandler::GetObjectInfo(info::ObjectInfo*& record, const char* identityText, bool withCounts) {
  // The record is made before the cache is consulted, so the caller receives one to free even when
  // the counts fail with kBeanIntrospection.
  record = new (std::nothrow) info::ObjectInfo();
  if (record == nullptr) return kBeanNoMemory;
  // The identity passed in shapes only the name text; the counts below come from the cache entry
  // of the handler's own identity.
  const Identity identity(identityText != nullptr ? identityText : GetIdentity().GetIdentity().c_str());
  const std::string description = identity.GetHandlerData() + " in CLASSPATH environment";
  record->name = WideString(description.c_str());
  record->kind = 1;
  record->flag = true;
  if (!withCounts) return kBeanOk;
  Environment* environment = GetEnvironment();
  const IntrospectionCache::Entry* entry = environment != nullptr ? environment->CacheGetObjectInfo(GetIdentity()) : nullptr;
  if (entry == nullptr) return kBeanIntrospection;
  int accessors = 0;
  int regular = 0;
  for (const info::cache::CachedMethodInfo* method : entry->methods) {
    if (method == nullptr) continue;
    if (method->flags == kPropertyGet || method->flags == kPropertySet) ++accessors;
    if (method->flags == kMethodCall) ++regular;
  }
  record->properties.push_back(
      new Property(WideString(L"Attribute Methods"), WideString(std::to_wstring(accessors).c_str()), true));
  record->properties.push_back(
      new Property(WideString(L"Regular Methods"), WideString(std::to_wstring(regular).c_str()), true));
  return kBeanOk;
}

int BeanHandler::ParseMethodID(const WideString& id, WideString& name, MethodType& kind, bool) const {
  // The namespace must be spelled out: inside the class the plain name finds this member function,
  // which hides the free function that does the parsing. The member's last argument has no effect.
  bean::ParseMethodID(id, name, kind, true);
  return kBeanOk;
}

int BeanHandler::BuildMethodID(WideString& id, const WideString& name, MethodType& kind,
                               std::list<TypeDesc*>* argumentTypes, bool) {
  // Searches the cached methods for one with the wanted name whose parameters fit the argument
  // types, and builds its id from its position. It returns kBeanOk also when nothing matches,
  // leaving id untouched, so a caller has to look at id to learn whether a method was found.
  Environment* environment = GetEnvironment();
  const IntrospectionCache::Entry* entry = environment != nullptr ? environment->CacheGetObjectInfo(GetIdentity()) : nullptr;
  if (entry == nullptr) return kBeanNoDescription;
  WideString wanted = name;
  mangleMethodName(wanted, kind);
  const std::wstring target = Wide(wanted);
  static const std::list<TypeDesc*> kNone;
  // A null list of argument types means the same as an empty one.
  const std::list<TypeDesc*>& arguments = argumentTypes != nullptr ? *argumentTypes : kNone;
  int position = 0;
  for (const info::cache::CachedMethodInfo* method : entry->methods) {
    // Advanced before the tests, so entries that are passed over still count and the position
    // agrees with GetMethodCacheEntry.
    const int here = position++;
    if (method == nullptr || Wide(method->name) != target) continue;
    bool fits = true;
    if (method->parameters == nullptr) {
      fits = arguments.empty();
    } else {
      auto argument = arguments.begin();
      // Parameters and arguments are walked side by side. Once the arguments run out, the
      // remaining parameters must be optional; arguments left over after the last parameter also
      // rule the method out. Parameters (A, B optional) thus fit the arguments (A) and (A, B), but
      // not (A, B, C).
      for (const info::cache::CachedParamInfo* parameter : *method->parameters) {
        if (argument != arguments.end()) {
          if (*argument == nullptr || parameter == nullptr || !ArgumentFits(parameter->type, **argument)) {
            fits = false;
            break;
          }
          ++argument;
        } else if (parameter == nullptr || !parameter->optional) {
          fits = false;
          break;
        }
      }
      if (argument != arguments.end()) fits = false;
    }
    if (fits) {
      CreateMethodID(id, wanted, static_cast<MethodType>(method->flags), here);
      return kBeanOk;
    }
    // Without argument types the name alone is enough, but the search goes on in case a later
    // overload takes no arguments. If overloads at positions 4 and 7 both need arguments, 4 is
    // written first and then replaced by 7; a full fit ends the search at once.
    if (arguments.empty()) CreateMethodID(id, wanted, static_cast<MethodType>(method->flags), here);
  }
  return kBeanOk;
}

// TEXT is the only type that is translated. The other supported names are recognised in any letter
// case and handed back in the caller's own spelling, so "int" stays "int" and does not become
// "INT".
int BeanHandler::BuildNativeType(WideString& native, WideString& typeName, bool) const {
  static const wchar_t* const kSame[] = {L"INT", L"FLOAT", L"BOOL", L"CHAR", L"STRUCTURE", L"CURRENCY", L"DATE",
                                         L"ENUMERATION", L"OBJECT"};
  const wchar_t* name = typeName.getWideCharPtr();
  if (name == nullptr) return kBeanTypeNotSupported;
  if (wcscasecmp(name, L"TEXT") == 0) {
    native = WideString(L"java.lang.String");
    return kBeanOk;
  }
  for (const wchar_t* same : kSame) {
    if (wcscasecmp(name, same) == 0) {
      native = typeName;
      return kBeanOk;
    }
  }
  return kBeanTypeNotSupported;
}

// ---- method calls ----

int BeanHandler::OpenMethodCall(context::MethodCallContext& call, const WideString& methodId) {
  // The attachment lasts for the whole call, because the invocation object keeps working with this
  // env until CloseMethodCall. If the object can't be allocated, call.data is null and the steps
  // in between answer kBeanNoCall.
  JNIEnv* env = AttachNativeThread();
  call.data = new (std::nothrow) CBeanMethodInvoke(methodId, env, object_, true);
  return kBeanOk;
}

int BeanHandler::PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) {
  auto* open = static_cast<CBeanMethodInvoke*>(call.data);
  return open != nullptr ? open->PrepareMethodCall(arguments) : kBeanNoCall;
}

int BeanHandler::SetReturnDataType(context::MethodCallContext& call, const TypeDesc& type) {
  auto* open = static_cast<CBeanMethodInvoke*>(call.data);
  return open != nullptr ? open->SetReturnDataType(type) : kBeanNoCall;
}

int BeanHandler::InvokeMethod(context::MethodCallContext& call, MethodInvokeStatus& status, type::Object** result) {
  auto* open = static_cast<CBeanMethodInvoke*>(call.data);
  return open != nullptr ? open->InvokeMethod(status, result) : kBeanNoCall;
}

int BeanHandler::CancelMethodCall(context::MethodCallContext& call) {
  auto* open = static_cast<CBeanMethodInvoke*>(call.data);
  if (open == nullptr) return kBeanNoCall;
  open->Cancel();
  return kBeanOk;
}

int BeanHandler::CloseMethodCall(context::MethodCallContext& call) {
  // Deleting comes before detaching, since the invocation object was built on this thread's env.
  // Deleting null does nothing, so closing also works after a failed open and then just gives back
  // the attachment.
  delete static_cast<CBeanMethodInvoke*>(call.data);
  call.data = nullptr;
  DetachNativeThread();
  return kBeanOk;
}

// ---- collections ----

int BeanHandler::OpenCollection(context::CollectionContext& collection) {
  // A collection that is already open is left as it is, iterator position included, and no second
  // attachment is taken; one close is enough.
  if (collection.data != nullptr) return kBeanOk;
  JNIEnv* env = AttachNativeThread();
  auto* walk = new (std::nothrow) JCollection();
  if (walk == nullptr) {
    if (env != nullptr) DetachNativeThread();
    return kBeanOk;
  }
  walk->SetCollection(object_, env);
  // Reset decides whether the object can be walked at all: its class must offer both iterator()
  // and size(). On failure collection.data stays null, so the attachment has to be given back here
  // and no close is due.
  if (!walk->Reset()) {
    delete walk;
    if (env != nullptr) DetachNativeThread();
    return kBeanCollection;
  }
  collection.data = walk;
  return kBeanOk;
}

int BeanHandler::ResetCollection(context::CollectionContext& collection) {
  auto* walk = static_cast<JCollection*>(collection.data);
  return walk != nullptr && walk->Reset() ? kBeanOk : kBeanCollection;
}

// Fetches up to count items and converts each into an object-model value. At the end of the
// collection it still returns kBeanOk, with no items and a delivered count of 0.
int BeanHandler::GetNextItems(context::CollectionContext& collection, int count, std::list<type::Object*>& items,
                              int* delivered) {
  if (delivered != nullptr) *delivered = 0;
  auto* walk = static_cast<JCollection*>(collection.data);
  if (walk == nullptr) return kBeanCollection;
  // Two lists in step: the n-th type belongs to the n-th object. The objects are global
  // references, which this method has to delete.
  std::list<jobject> objects;
  std::list<ZoText> types;
  if (!walk->Next(count, objects, types)) return kBeanCollection;
  JNIEnv* env = walk->Env();
  bool ok = true;
  auto type = types.begin();
  for (jobject item : objects) {
    // After a failed conversion the loop runs on only to delete the remaining references. Values
    // converted before the failure stay in items and in the delivered count although the call
    // returns kBeanCollection.
    if (ok) {
      int kind = 0;
      Type2Num(*type, kind);
      // Used as a converter only: no method id is given and nothing is invoked. The item's own
      // class name serves as the return type that guides the translation.
      CBeanMethodInvoke conversion(WideString(), env, object_, false);
      conversion.SetReturnDataType(GetTypeDesc(WideString(type->GetTextEx()).getWideCharPtr()));
      jvalue value;
      value.l = item;
      type::Object* converted = nullptr;
      ok = conversion.TranslateJavaResult(value, &converted, kind) && converted != nullptr;
      if (ok) {
        converted->SetInvoke(true);
        items.push_back(converted);
        if (delivered != nullptr) ++*delivered;
      }
    }
    env->DeleteGlobalRef(item);
    ++type;
  }
  return ok ? kBeanOk : kBeanCollection;
}

int BeanHandler::SkipItems(context::CollectionContext& collection, int count) {
  auto* walk = static_cast<JCollection*>(collection.data);
  return walk != nullptr && walk->Skip(count) ? kBeanOk : kBeanCollection;
}

int BeanHandler::GetCollectionSize(context::CollectionContext& collection, int& size) {
  auto* walk = static_cast<JCollection*>(collection.data);
  if (walk == nullptr) return kBeanCollection;
  // Also 0 when the Java size() call throws, so 0 does not prove that the collection is empty.
  size = walk->GetSize();
  return kBeanOk;
}

int BeanHandler::CloseCollection(context::CollectionContext& collection) {
  auto* walk = static_cast<JCollection*>(collection.data);
  // A second close ends here without detaching, which keeps attachments and detachments in
  // balance.
  if (walk == nullptr) return kBeanCollection;
  delete walk;
  collection.data = nullptr;
  DetachNativeThread();
  return kBeanOk;
}

// ---- JCollection ----

bool JCollection::SetCollection(jobject collection, JNIEnv* env) {
  // The collection reference is borrowed from the handler, not duplicated, so the handler must
  // keep its object for as long as the walk is open.
  collection_ = collection;
  env_ = env;
  if (collection_ == nullptr || env_ == nullptr || !introspector_.CreateIntrospector(env_)) return false;
  return getIterator();
}

// Builds a fresh iterator and looks up the methods needed to drive it. The collection's type is
// not tested; any class with a matching iterator() and size() will do. It is all or nothing: if
// one piece is missing, what was found is dropped again.
bool JCollection::getIterator() {
  if (collection_ == nullptr || env_ == nullptr) return false;
  cleanIterator();
  jclass cls = env_->GetObjectClass(collection_);
  jobject it = nullptr;
  jclass itClass = nullptr;
  if (cls != nullptr) {
    iteratorMethod_ = env_->GetMethodID(cls, "iterator", "()Ljava/util/Iterator;");
    // A failed GetMethodID leaves an exception pending, and no further lookup may be made in that
    // state. The same care is taken between hasNext and next below.
    if (!IsJavaExceptionHappened(env_, nullptr)) sizeMethod_ = env_->GetMethodID(cls, "size", "()I");
    IsJavaExceptionHappened(env_, nullptr);
  }
  if (iteratorMethod_ != nullptr && sizeMethod_ != nullptr) {
    it = env_->CallObjectMethod(collection_, iteratorMethod_);
    if (!IsJavaExceptionHappened(env_, nullptr) && it != nullptr) {
      // The iterator is used by later host calls, so it needs a global reference; cleanIterator
      // deletes it.
      iterator_ = env_->NewGlobalRef(it);
      itClass = env_->GetObjectClass(it);
      if (itClass != nullptr) {
        hasNextMethod_ = env_->GetMethodID(itClass, "hasNext", "()Z");
        if (!IsJavaExceptionHappened(env_, nullptr)) nextMethod_ = env_->GetMethodID(itClass, "next", "()Ljava/lang/Object;");
        IsJavaExceptionHappened(env_, nullptr);
      }
    }
  }
  const bool ok = iteratorMethod_ != nullptr && sizeMethod_ != nullptr && hasNextMethod_ != nullptr &&
                  nextMethod_ != nullptr && iterator_ != nullptr;
  if (cls != nullptr) env_->DeleteLocalRef(cls);
  if (it != nullptr) env_->DeleteLocalRef(it);
  if (itClass != nullptr) env_->DeleteLocalRef(itClass);
  if (!ok) {
    IsJavaExceptionHappened(env_, nullptr);
    cleanIterator();
  }
  return ok;
}

// Drops the iterator together with the method ids, since hasNext and next were looked up in that
// iterator's class and must not be used on another one. Calling it with no iterator is harmless.
bool JCollection::cleanIterator() {
  if (iterator_ != nullptr && env_ != nullptr) env_->DeleteGlobalRef(iterator_);
  iterator_ = nullptr;
  ResetMethodIDs();
  return true;
}

void JCollection::ResetMethodIDs() {
  iteratorMethod_ = nullptr;
  sizeMethod_ = nullptr;
  hasNextMethod_ = nullptr;
  nextMethod_ = nullptr;
}

// Starts over with a new iterator from the front of the collection; the old one is not rewound but
// released.
bool JCollection::Reset() { return collection_ != nullptr && env_ != nullptr && getIterator(); }

// True only while a complete iterator is in place, because getIterator clears the method ids when
// any part of it fails.
bool JCollection::IsCollection() const { return collection_ != nullptr && env_ != nullptr && iteratorMethod_ != nullptr; }

int JCollection::GetSize() {
  if (env_ == nullptr || collection_ == nullptr || sizeMethod_ == nullptr) return 0;
  const jint size = env_->CallIntMethod(collection_, sizeMethod_);
  return IsJavaExceptionHappened(env_, nullptr) ? 0 : size;
}

// At most count items (at least one): the host takes exactly what it asked
// for, so items beyond it would be lost.
bool JCollection::Next(int count, std::list<jobject>& items, std::list<ZoText>& types) {
  if (collection_ == nullptr || env_ == nullptr || iterator_ == nullptr || hasNextMethod_ == nullptr ||
      nextMethod_ == nullptr) {
    return false;
  }
  // hasNext is asked before each call of next, as next throws at the end. A collection that is
  // already exhausted skips the loop and succeeds with no items.
  bool more = env_->CallBooleanMethod(iterator_, hasNextMethod_);
  if (IsJavaExceptionHappened(env_, nullptr)) return false;
  while (more) {
    jobject object = env_->CallObjectMethod(iterator_, nextMethod_);
    // A null element is handled like an exception in next: the call fails, as there is no object
    // to take a type from.
    if (object == nullptr) {
      IsJavaExceptionHappened(env_, nullptr);
      return false;
    }
    // The items leave this method in the list, so they become global references, which the caller
    // must delete.
    jobject item = env_->NewGlobalRef(object);
    env_->DeleteLocalRef(object);
    if (item == nullptr) return false;
    ZoText type;
    if (!GetObjectType(env_, item, type, introspector_)) {
      env_->DeleteGlobalRef(item);
      return false;
    }
    more = env_->CallBooleanMethod(iterator_, hasNextMethod_);
    if (IsJavaExceptionHappened(env_, nullptr)) {
      // The item is not in the list yet, so the caller would never see it; it has to be freed
      // here.
      env_->DeleteGlobalRef(item);
      return false;
    }
    items.push_back(item);
    types.push_back(type);
    // A count below 1 is taken as 1, so 0 still yields one item. With count 3 and two items left,
    // hasNext ends the loop and two items are returned as a success.
    if (static_cast<int>(items.size()) >= (count < 1 ? 1 : count)) break;
  }
  return true;
}

// Moves the iterator on without converting anything. Reaching the end early is no failure: asked
// for 5 with 2 left, it stops after 2 and returns true. A null element also ends the skipping, and
// a count of 0 or less moves nothing.
bool JCollection::Skip(int count) {
  if (hasNextMethod_ == nullptr || nextMethod_ == nullptr || iterator_ == nullptr) return false;
  bool more = env_->CallBooleanMethod(iterator_, hasNextMethod_) == JNI_TRUE;
  if (IsJavaExceptionHappened(env_, nullptr)) more = false;
  for (int i = 0; i < count && more; ++i) {
    jobject object = env_->CallObjectMethod(iterator_, nextMethod_);
    IsJavaExceptionHappened(env_, nullptr);
    more = false;
    if (object != nullptr) {
      env_->DeleteLocalRef(object);
      more = env_->CallBooleanMethod(iterator_, hasNextMethod_) == JNI_TRUE;
      if (IsJavaExceptionHappened(env_, nullptr)) more = false;
    }
  }
  return true;
}

// Gives the class name of the item itself, so the items of one collection may each have a
// different type. The text is cleared first and so is empty after any failure.
bool JCollection::GetObjectType(JNIEnv* env, jobject item, ZoText& type, BeanIntrospector& introspector) {
  type.Clear();
  if (env == nullptr || item == nullptr) return false;
  jclass cls = env->GetObjectClass(item);
  jstring name = introspector.getClassName(env, cls);
  if (cls != nullptr) env->DeleteLocalRef(cls);
  if (name == nullptr) {
    IsJavaExceptionHappened(env, nullptr);
    return false;
  }
  const std::string text = JavaToUtf8(env, name);
  env->DeleteLocalRef(name);
  if (text.empty()) return false;
  type = ZoText(text.c_str());
  return true;
}

// The env is forgotten last, because both the introspector and the iterator's global reference
// need it to be freed. The collection reference is only dropped, as it belongs to the handler.
bool JCollection::CloseCollection() {
  if (env_ != nullptr) introspector_.DestroyIntrospector(env_);
  cleanIterator();
  collection_ = nullptr;
  env_ = nullptr;
  return true;
}

}  // namespace quorvel::meta_object::handlers::bean
