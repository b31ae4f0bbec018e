/*
 * Translates between Java's types, strings, method names and exceptions and the forms the host
 * uses. Java type names become type descriptions or small numbers, and one function makes the JNI
 * call that fits a given kind and packs its result into 64 bits. Strings pass through wide text in
 * both directions, with one wchar_t per character, while Java's side uses UTF-16 units, so
 * surrogate pairs are joined on the way in and split on the way out. Method ids are composed and
 * taken apart as text around colons. JNI failures are checked and cleared through one shared
 * helper, which can also turn the exception into a message.
 */
#include "plugin/javabean/java_types.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <vector>

#include "meta_object/identity.h"
#include "plugin/javabean/bean_module.h"
#include "plugin/javabean/jar_paths.h"
#include "string/page_charset.h"
#include "string/utf8.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

// One accepted spelling of a Java type and the host type it maps to. The order of the table's rows
// matters, because GetTypeDesc works out from a row's index whether it is a code letter.
struct JavaTypeRow {
  const wchar_t* text;
  TypeDesc::Key key;
};

// After "void": primitive name, JNI code letter, wrapper class; String last.
constexpr JavaTypeRow javaTypeSig[] = {
    {L"void", TypeDesc::kVoid},
    {L"boolean", TypeDesc::kBool},  {L"Z", TypeDesc::kBool},  {L"java.lang.Boolean", TypeDesc::kBool},
    {L"int", TypeDesc::kInt},       {L"I", TypeDesc::kInt},   {L"java.lang.Integer", TypeDesc::kInt},
    {L"short", TypeDesc::kInt},     {L"S", TypeDesc::kInt},   {L"java.lang.Short", TypeDesc::kInt},
    {L"long", TypeDesc::kInt},      {L"J", TypeDesc::kInt},   {L"java.lang.Long", TypeDesc::kInt},
    {L"float", TypeDesc::kReal},    {L"F", TypeDesc::kReal},  {L"java.lang.Float", TypeDesc::kReal},
    {L"double", TypeDesc::kReal},   {L"D", TypeDesc::kReal},  {L"java.lang.Double", TypeDesc::kReal},
    {L"char", TypeDesc::kChar},     {L"C", TypeDesc::kChar},  {L"java.lang.Character", TypeDesc::kChar},
    {L"byte", TypeDesc::kInt},      {L"B", TypeDesc::kInt},   {L"java.lang.Byte", TypeDesc::kInt},
    {L"java.lang.String", TypeDesc::kString},
};

// Pairs a JNI code letter, or "void", with the number Type2Num gives for it. Full names such as
// "int" are not listed.
struct TypeNumber {
  const char* name;
  int number;
};
constexpr TypeNumber JavaTypeNumbers[] = {{"I", 5}, {"Z", 1}, {"B", 2}, {"C", 3}, {"S", 4},
                                          {"J", 6}, {"F", 7}, {"D", 8}, {"void", 9}};

bool IsNameChar(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_'; }

// A null text matches no prefix.
bool StartsNoCase(const WideString& text, const wchar_t* prefix) {
  const wchar_t* chars = text.getWideCharPtr();
  return chars != nullptr && std::wcslen(chars) >= std::wcslen(prefix) &&
         wcsncasecmp(chars, prefix, std::wcslen(prefix)) == 0;
}

std::wstring Wide(const WideString& text) {
  return text.getWideCharPtr() != nullptr ? std::wstring(text.getWideCharPtr()) : std::wstring();
}

std::vector<jchar> ToUtf16(const std::wstring& text) {
  std::vector<jchar> units;
  units.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<uint32_t>(w);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // A character above U+FFFF takes two units: for U+1F600 the offset is 0xF600, which gives
      // 0xD83D and then 0xDE00.
      units.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      // Values beyond U+10FFFF are not characters and become the replacement character U+FFFD.
      units.push_back(static_cast<jchar>(c <= 0xFFFF ? c : 0xFFFD));
    }
  }
  return units;
}

}  // namespace

// Accepts plain names and JNI signatures, with class names in dotted form. "[[I" has two
// dimensions and yields the name "array of array of int" with native type "int";
// "[Ljava.lang.String;" loses its bracket, L and semicolon and matches the String row. A class
// that is not in the table keeps its own name and is described as an object, and a null text is
// treated as an empty one.
TypeDesc GetTypeDesc(const wchar_t* javaType) {
  std::wstring t = javaType != nullptr ? javaType : L"";
  size_t dims = 0;
  while (dims < t.size() && t[dims] == L'[') ++dims;
  const bool array = dims > 0;
  std::wstring prefix;
  for (size_t i = 0; i < dims; ++i) prefix += L"array of ";
  std::wstring s = t.substr(dims);
  // The L goes only when a semicolon closes the text, so a class called Lamp keeps its first
  // letter. The next line removes the semicolon.
  if (s.size() >= 2 && s.front() == L'L' && s.back() == L';') s.erase(0, 1);
  if (s.size() > 1 && !IsNameChar(s.back())) s.pop_back();
  const JavaTypeRow* row = nullptr;
  const int rows = static_cast<int>(sizeof javaTypeSig / sizeof javaTypeSig[0]);
  for (int k = 0; k < rows; ++k) {
    if (s == javaTypeSig[k].text) {
      // A JNI code letter stands for its primitive name.
      row = &javaTypeSig[(k > 0 && (k - 1) % 3 == 1) ? k - 1 : k];
      break;
    }
  }
  TypeDesc desc(row != nullptr ? row->key : TypeDesc::kObject, TypeDesc::kByValue, array);
  const std::wstring native = row != nullptr ? row->text : s;
  desc.SetName(WideString((prefix + native).c_str()));
  desc.SetNativeType(WideString(native.c_str()));
  if (array) {
    // Creates the array information only if the constructor has not already done so, then adds one
    // dimension entry for each bracket.
    if (desc.GetArrayInfo() == nullptr) desc.CreateArrayInfo();
    for (size_t i = 0; i < dims && desc.GetArrayInfo() != nullptr; ++i) desc.GetArrayInfo()->AddDimensionInfo(0, -1);
  }
  return desc;
}

// The result is true even for an unknown type, so callers must look at kind, which is then 0.
// Letter case is ignored.
bool Type2Num(const ZoText& javaType, int& kind) {
  kind = 0;
  for (const TypeNumber& entry : JavaTypeNumbers) {
    if (strcasecmp(javaType.GetTextEx(), entry.name) == 0) {
      kind = entry.number;
      break;
    }
  }
  return true;
}

// The kind must match the method's real return type, as JNI requires. Small integers are widened
// without sign extension, so a byte of -1 comes back as 0xFF and the caller has to narrow it
// again. An object result is a local reference that the caller releases. Exceptions are not
// examined here: the caller checks for one before using the value. An unknown kind calls nothing
// and returns 0, just as a void call does.
uint64_t callJavaMethod(int kind, JNIEnv* env, jobject object, jmethodID method, jvalue* args) {
  switch (kind) {
    case kCallObject:
      return reinterpret_cast<uintptr_t>(env->CallObjectMethodA(object, method, args));
    case kCallBoolean:
      return static_cast<uint8_t>(env->CallBooleanMethodA(object, method, args));
    case kCallByte:
      return static_cast<uint8_t>(env->CallByteMethodA(object, method, args));
    case kCallChar:
      return static_cast<uint16_t>(env->CallCharMethodA(object, method, args));
    case kCallShort:
      return static_cast<uint16_t>(env->CallShortMethodA(object, method, args));
    case kCallInt:
      return static_cast<uint32_t>(env->CallIntMethodA(object, method, args));
    case kCallLong:
      return static_cast<uint64_t>(env->CallLongMethodA(object, method, args));
    case kCallFloat: {
      const jfloat value = env->CallFloatMethodA(object, method, args);
      uint32_t bits;
      // Copies the bit pattern instead of converting the number: 1.5 travels as 0x3FC00000, where
      // a cast would leave 1.
      std::memcpy(&bits, &value, sizeof bits);
      return bits;
    }
    case kCallDouble: {
      const jdouble value = env->CallDoubleMethodA(object, method, args);
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      return bits;
    }
    case kCallVoid:
      env->CallVoidMethodA(object, method, args);
      return 0;
    default:
      return 0;
  }
}

// For a getter named size with index 2 the id is "Get:size", then the separator, then "2".
// ParseMethodID reads the prefix back.
bool CreateMethodID(WideString& out, const WideString& name, MethodType type, int index) {
  const wchar_t* prefix = type == kPropertyGet ? L"Get:" : type == kPropertySet ? L"Set:" : L"Invoke:";
  const std::wstring text = std::wstring(prefix) + Wide(name) + MethodIdSeparator + std::to_wstring(index);
  out = WideString(text.c_str());
  return true;
}

// Splits at the first colon: "Set:size:3" gives kPropertySet and the name "size:3", or just "size"
// with nameOnly. An id without a colon is all name, and any prefix other than get or set, in
// either letter case, leaves the type at kMethodCall.
bool ParseMethodID(const WideString& id, WideString& name, MethodType& type, bool nameOnly) {
  type = kMethodCall;
  const std::wstring text = Wide(id);
  const size_t colon = text.find(L':');
  if (colon == std::wstring::npos) {
    name = id;
  } else {
    name = WideString(text.substr(colon + 1).c_str());
    if (StartsNoCase(id, L"set")) {
      type = kPropertySet;
    } else if (StartsNoCase(id, L"get")) {
      type = kPropertyGet;
    }
  }
  if (nameOnly) {
    // A separate output is needed because MethodId2MethodName empties its output before it reads
    // its input; passing name for both would lose it.
    WideString bare;
    MethodId2MethodName(name, bare);
    name = bare;
  }
  return true;
}

// Cuts at the last colon, so "a:b:2" gives "a:b". False means that nothing was left, as with an
// empty text or ":2".
bool MethodId2MethodName(const WideString& text, WideString& name) {
  name = WideString();
  const std::wstring all = Wide(text);
  if (all.empty()) return false;
  const size_t colon = all.rfind(L':');
  const std::wstring cut = colon == std::wstring::npos ? all : all.substr(0, colon);
  name = WideString(cut.c_str());
  return !cut.empty();
}

// Puts get or set before a property's name, so "Size" becomes "getSize" for a getter. A name that
// already starts with the prefix in any letter case stays as it is, and so do the names of plain
// method calls.
void mangleMethodName(WideString& name, MethodType& type) {
  const wchar_t* prefix = type == kPropertyGet ? L"get" : type == kPropertySet ? L"set" : nullptr;
  if (prefix == nullptr || StartsNoCase(name, prefix)) return;
  name = WideString((std::wstring(prefix) + Wide(name)).c_str());
}

// With a length of 1 or more the text is cut there, so the buffer must have room for length + 1
// characters. Otherwise the text must be terminated, and one trailing character that cannot belong
// to a name is dropped: "Foo;" becomes "Foo".
void TrimJavaString(wchar_t* text, int length) {
  if (text == nullptr) return;
  if (length >= 1) {
    text[length] = 0;
    return;
  }
  const size_t n = std::wcslen(text);
  if (n >= 2 && !IsNameChar(text[n - 1])) text[n - 1] = 0;
}

bool CharPtrToWideString(const char* text, wchar_t** out) {
  // Success here leaves *out untouched, so callers should set it to null beforehand. In the other
  // successful case it receives an array to be released with delete[].
  if (text == nullptr || *text == 0) return true;
  if (out == nullptr) return false;
  std::unique_ptr<wchar_t[]> converted = WideString::allocConvert(text);
  if (!converted || converted[0] == 0) return false;
  const size_t n = std::wcslen(converted.get());
  *out = new wchar_t[n + 1];
  std::wmemcpy(*out, converted.get(), n + 1);
  return true;
}

// Works in place and turns "java.lang.String" into "java/lang/String", the form FindClass expects.
// A null text is returned as null.
char* dotsToSlashes(char* text) {
  for (char* p = text; p != nullptr && *p != 0; ++p) {
    if (*p == '.') *p = '/';
  }
  return text;
}

// Returns whether an exception was pending and clears it in any case, so a second call reports
// false. Callers that need only the clearing pass a null message.
bool IsJavaExceptionHappened(JNIEnv* env, WideString* message) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  jthrowable exception = env->ExceptionOccurred();
  // The exception must be fetched before this, as clearing forgets it, and cleared before the
  // calls below, which JNI does not allow while one is pending.
  env->ExceptionClear();
  if (message != nullptr) {
    std::wstring text = L"Java Exception: ";
    if (jclass cls = env->GetObjectClass(exception)) {
      jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
      if (toString != nullptr) {
        auto described = static_cast<jstring>(env->CallObjectMethod(exception, toString));
        if (env->ExceptionCheck()) {
          // toString can itself throw; the message then keeps just its prefix.
          env->ExceptionClear();
        } else if (described != nullptr) {
          text += JavaToWide(env, described);
          env->DeleteLocalRef(described);
        }
      } else {
        // A failed method lookup leaves its own exception pending.
        env->ExceptionClear();
      }
      env->DeleteLocalRef(cls);
    }
    *message = WideString(text.c_str());
  }
  env->DeleteLocalRef(exception);
  return true;
}

bool IsValidBeanName(const char* identityText) {
  const Identity identity(identityText != nullptr ? identityText : "");
  if (!identity.IsValid() || identity.GetHandlerData().empty()) return false;
  // A bean whose archive was registered is available.
  if (!GetJarPathRegistry().getJarPath(identity.GetHandlerData()).empty()) return true;
  // Nothing registers archives by itself, so a bean is also available when
  // creation would find its class: on the VM's class path.
  ThreadAttachment attachment;
  JNIEnv* env = attachment.Env();
  if (env == nullptr) return false;
  std::string className = identity.GetHandlerData();
  dotsToSlashes(className.data());
  jclass cls = env->FindClass(className.c_str());
  // The exception check has to come first: a failed FindClass returns null and leaves an exception
  // pending, and testing cls first would skip the clearing.
  const bool found = !IsJavaExceptionHappened(env, nullptr) && cls != nullptr;
  // If the thread was already attached, leaving this scope does not detach it, so the reference
  // would not be freed along with the attachment.
  if (cls != nullptr) env->DeleteLocalRef(cls);
  return found;
}

std::wstring JavaToWide(JNIEnv* env, jstring string) {
  std::wstring out;
  if (env == nullptr || string == nullptr) return out;
  // The length counts UTF-16 units, not characters.
  const jsize n = env->GetStringLength(string);
  if (n <= 0) return out;
  std::vector<jchar> units(static_cast<size_t>(n));
  env->GetStringRegion(string, 0, n, units.data());
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return out;
  }
  for (size_t i = 0; i < units.size(); ++i) {
    const jchar u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a pair into one character: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The second unit is then skipped.
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Half of a pair on its own is no character and is replaced.
      out.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

// Yields standard UTF-8, with four bytes for a character above U+FFFF, unlike JNI's own modified
// UTF-8. A null string and an empty one both give an empty text.
std::string JavaToUtf8(JNIEnv* env, jstring string) {
  std::string out;
  for (wchar_t c : JavaToWide(env, string)) AppendUtf8(out, static_cast<char32_t>(c));
  return out;
}

// Treats a null text as an empty one. The result is a local reference, or null with a Java
// exception pending when the string cannot be made.
jstring WideToJava(JNIEnv* env, const wchar_t* text) {
  if (env == nullptr) return nullptr;
  const std::vector<jchar> units = ToUtf16(text != nullptr ? text : L"");
  return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

// Unlike WideToJava, a null text gives null here, as does a text whose conversion fails.
jstring Utf8ToJava(JNIEnv* env, const char* text) {
  if (env == nullptr || text == nullptr) return nullptr;
  std::wstring wide;
  if (!PageTextToWide(text, std::strlen(text), PageCharset::kUtf8, wide)) return nullptr;
  return WideToJava(env, wide.c_str());
}

// Reads only the first character: the bytes E2 82 AC give the unit 0x20AC. A character above
// U+FFFF is refused because it does not fit one Java char, and unit is left unchanged whenever the
// result is false.
bool Utf8FirstCharToUnit(const char* text, jchar& unit) {
  if (text == nullptr || *text == 0) return false;
  // The length of the first character, from its lead byte.
  const auto lead = static_cast<unsigned char>(*text);
  const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  std::wstring wide;
  // Limiting the length to the text's own keeps a character that is cut short from being read past
  // the terminator.
  if (!PageTextToWide(text, std::min(length, std::strlen(text)), PageCharset::kUtf8, wide) || wide.size() != 1 ||
      static_cast<uint32_t>(wide[0]) > 0xFFFF) {
    return false;
  }
  unit = static_cast<jchar>(wide[0]);
  return true;
}

std::string UnitToUtf8(jchar unit) {
  std::string out;
  // A lone surrogate has no valid UTF-8 form, so U+FFFD is written in its place.
  AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : static_cast<char32_t>(unit));
  return out;
}

std::string Narrow(const WideString& text) {
  const char* narrow = text.getCharPtr();
  // Building a std::string from a null pointer is undefined, so null becomes an empty text.
  return narrow != nullptr ? narrow : "";
}

}  // namespace quorvel::meta_object::handlers::bean
