#pragma once
// Java type texts as the object model's type descriptions, the JNI call
// kinds of return types, method ids ("Invoke:name:3"), and JNI helpers for
// exceptions, strings and class names.
#include <jni.h>

#include <cstdint>
#include <string>

#include "meta_object/info.h"
#include "meta_object/type_desc.h"
#include "string/wide_string.h"
#include "string/zo_text.h"

namespace quorvel::meta_object::handlers::bean {

inline constexpr const char* StringType = "java.lang.String";
inline constexpr const char* BooleanType = "java.lang.Boolean";
inline constexpr const char* CharacterType = "java.lang.Character";
inline constexpr const char* ByteType = "java.lang.Byte";
inline constexpr const char* ShortType = "java.lang.Short";
inline constexpr const char* IntegerType = "java.lang.Integer";
inline constexpr const char* LongType = "java.lang.Long";
inline constexpr const char* FloatType = "java.lang.Float";
inline constexpr const char* DoubleType = "java.lang.Double";
// The date class that exists (java.util, not java.lang).
inline constexpr const char* DateType = "java.util.Date";
inline constexpr const wchar_t* MethodIdSeparator = L":";

// JNI call kinds of callJavaMethod.
enum CallKind : int { kCallObject = 0, kCallBoolean, kCallByte, kCallChar, kCallShort, kCallInt, kCallLong,
                      kCallFloat, kCallDouble, kCallVoid };

TypeDesc GetTypeDesc(const wchar_t* javaType);
bool Type2Num(const ZoText& javaType, int& kind);
// The call of the kind's JNI function; its result bits (0 for a kind above 9).
uint64_t callJavaMethod(int kind, JNIEnv* env, jobject object, jmethodID method, jvalue* args);

bool CreateMethodID(WideString& out, const WideString& name, MethodType type, int index);
bool ParseMethodID(const WideString& id, WideString& name, MethodType& type, bool nameOnly);
bool MethodId2MethodName(const WideString& text, WideString& name);
void mangleMethodName(WideString& name, MethodType& type);
void TrimJavaString(wchar_t* text, int length);
bool CharPtrToWideString(const char* text, wchar_t** out);
char* dotsToSlashes(char* text);
// Takes and clears a pending exception; with a message, "Java Exception: "
// and the exception's toString().
bool IsJavaExceptionHappened(JNIEnv* env, WideString* message);
// A valid bean identity whose archive is registered (jar_paths.h) or whose
// class the VM finds on its class path.
bool IsValidBeanName(const char* identity);

// Java strings and texts. Java strings are UTF-16; texts are UTF-8 (narrow)
// or wide characters of this platform (surrogate pairs joined).
std::wstring JavaToWide(JNIEnv* env, jstring string);
std::string JavaToUtf8(JNIEnv* env, jstring string);
jstring WideToJava(JNIEnv* env, const wchar_t* text);
jstring Utf8ToJava(JNIEnv* env, const char* text);
// The first character of a UTF-8 text as one UTF-16 unit; false for an
// empty or malformed text or a character outside the basic plane.
bool Utf8FirstCharToUnit(const char* text, jchar& unit);
// One UTF-16 unit as UTF-8 (a lone surrogate gives U+FFFD).
std::string UnitToUtf8(jchar unit);
std::string Narrow(const WideString& text);

}  // namespace quorvel::meta_object::handlers::bean
