/*
 * Carries out one Java method call for the host, from host values to Java and back.
 * PrepareMethodCall and SetReturnDataType collect the arguments and the return type, and must come
 * before InvokeMethod. That method converts them to jvalue slots and a JNI signature, finds and
 * calls the Java method, copies arrays back into the arguments and builds the result. The call
 * kind derived from the return type decides how the raw 64-bit answer is read. Local references
 * serve only the call, while objects given to the host are held by global references.
 */
#include "plugin/javabean/bean_method_invoke.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/javabean/bean_handler.h"
#include "plugin/javabean/bean_module.h"
#include "plugin/javabean/java_types.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

// Stands for an empty Java string between the value and the object rule.
constexpr const char* strEmptyString = "4DCDFAD3_25A9_11D3_8062_00C04F5219CB";

// Takes its argument by value because dotsToSlashes edits the text in place. "java.util.Date"
// becomes "java/util/Date", the form that FindClass and signatures need.
std::string Slashed(std::string name) {
  dotsToSlashes(name.data());
  return name;
}

// The classes that CreateObject builds through a constructor taking one String. CharacterType is
// left out because its constructor takes a char, so it has a branch of its own.
bool IsWrapperOrString(const std::string& name) {
  return name == BooleanType || name == ByteType || name == ShortType || name == IntegerType || name == LongType ||
         name == FloatType || name == DoubleType || name == StringType || name == DateType;
}

// ProcessArray uses this to choose between a primitive and an object array. The names have to
// agree with PrimitiveCode and MakeJavaArray; "void" is absent because it cannot be an element
// type.
bool IsPrimitiveName(const std::string& name) {
  return name == "int" || name == "boolean" || name == "byte" || name == "char" || name == "short" ||
         name == "long" || name == "float" || name == "double";
}

// Gives the JNI letter of a primitive. ProcessArray asks IsPrimitiveName first, so the empty
// answer does not get into a signature.
std::string PrimitiveCode(const std::string& name) {
  if (name == "int") return "I";
  if (name == "boolean") return "Z";
  if (name == "byte") return "B";
  if (name == "char") return "C";
  if (name == "short") return "S";
  if (name == "long") return "J";
  if (name == "float") return "F";
  if (name == "double") return "D";
  return "";
}

// Writes items of an array in linear order.
class LinearWriter {
 public:
  explicit LinearWriter(type::Array& array) : array_(array), it_(1, lower_, upper_, current_) {}
  // On true the array holds the item; on false it still belongs to the caller. An item already at
  // the position is deleted first, and the position moves on in either case.
  bool Put(type::Object* item) {
    if (array_.GetItemAt(it_.GetPosition()) != nullptr) delete array_.GetItemAt(it_.GetPosition());
    const bool stored = array_.SetItem(item, &it_);
    it_.Next();
    return stored;
  }

 private:
  type::Array& array_;
  int lower_[1] = {0};
  // The largest int, so the iterator sets no practical limit of its own and the caller's loop
  // decides how many items are written.
  int upper_[1] = {0x7FFFFFFF};
  int current_[1] = {0};
  // Declared after the three bounds because members are initialised in this order and the iterator
  // is built from them.
  MultidimensionalArrayIterator it_;
};

// Describes an array with lower bounds of 0. A negative columns value means one dimension: (key,
// "int", 5, -1) describes five ints, while (key, "int", 2, 3) describes two rows of three.
TypeDesc ArrayShape(TypeDesc::Key key, const std::string& elementType, int rows, int columns) {
  TypeDesc shape(key, TypeDesc::kByValue, true);
  shape.SetNativeType(WideString(elementType.c_str()));
  shape.GetArrayInfo()->AddDimensionInfo(0, rows);
  if (columns >= 0) shape.GetArrayInfo()->AddDimensionInfo(0, columns);
  return shape;
}

std::string ValueText(const type::Object* value) {
  WideString text;
  value->GetValueAsString(text);
  return Narrow(text);
}

// Gathers the items in a native buffer and copies them to Java with one region call instead of one
// call per element. A missing item gives null before a Java array is made. The result is a local
// reference owned by the caller.
template <class Element, class JArray>
jarray CreateJavaArray(JNIEnv* env, int count, type::Array* array, JArray (JNIEnv::*make)(jsize),
                       void (JNIEnv::*set)(JArray, jsize, jsize, const Element*),
                       Element (*take)(const type::Object*)) {
  // The JNI jboolean is an unsigned char, so this is never the packed vector<bool> and data()
  // works for each element type.
  std::vector<Element> buffer(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const type::Object* item = array->GetItemAt(i);
    if (item == nullptr) return nullptr;
    buffer[static_cast<size_t>(i)] = take(item);
  }
  JArray made = (env->*make)(count);
  if (made == nullptr || env->ExceptionCheck()) {
    IsJavaExceptionHappened(env, nullptr);
    return nullptr;
  }
  (env->*set)(made, 0, count, buffer.data());
  // Clearing comes first, then the half-made array is dropped, so a failure leaves neither an
  // exception nor a reference behind.
  if (IsJavaExceptionHappened(env, nullptr)) {
    env->DeleteLocalRef(made);
    return nullptr;
  }
  return made;
}

// An Int item is read directly and another kind is parsed from its text as far as the digits go:
// "12abc" gives 12 and "abc" gives 0.
long IntOf(const type::Object* item) {
  return item->GetMetaItemType().GetKey() == TypeDesc::kInt ? static_cast<const type::Int*>(item)->GetValue()
                                                            : std::strtol(ValueText(item).c_str(), nullptr, 10);
}
// Works like IntOf for real numbers, reading a Real directly and parsing the text of other kinds.
double RealOf(const type::Object* item) {
  return item->GetMetaItemType().GetKey() == TypeDesc::kReal ? static_cast<const type::Real*>(item)->GetValue()
                                                             : std::strtod(ValueText(item).c_str(), nullptr);
}
jint TakeInt(const type::Object* item) { return static_cast<jint>(IntOf(item)); }
// The narrowing casts keep the low bits without a range check: 300 becomes the byte 44, and 200
// becomes -56.
jbyte TakeByte(const type::Object* item) { return static_cast<jbyte>(IntOf(item)); }
jshort TakeShort(const type::Object* item) { return static_cast<jshort>(IntOf(item)); }
jlong TakeLong(const type::Object* item) { return static_cast<jlong>(IntOf(item)); }
jfloat TakeFloat(const type::Object* item) { return static_cast<jfloat>(RealOf(item)); }
jdouble TakeDouble(const type::Object* item) { return RealOf(item); }
jboolean TakeBool(const type::Object* item) {
  if (item->GetMetaItemType().GetKey() == TypeDesc::kBool) return static_cast<const type::Bool*>(item)->GetValue();
  // Only these three spellings count as true, as for a single boolean argument; "1" or "yes" gives
  // false.
  const std::string text = ValueText(item);
  return text == "true" || text == "True" || text == "TRUE";
}
jchar TakeChar(const type::Object* item) {
  if (item->GetMetaItemType().GetKey() == TypeDesc::kChar) return static_cast<const type::Char*>(item)->GetValue();
  jchar unit = 0;
  Utf8FirstCharToUnit(ValueText(item).c_str(), unit);
  return unit;
}

// The reverse of CreateJavaArray: one region call fills a buffer, then make turns each element
// into a host value. The caller names Element, and the other template arguments are deduced. count
// must not exceed the length of the Java array.
template <class Element, class JArray, class Value>
bool CopyJavaArray(JNIEnv* env, JArray array, int count, type::Array* target,
                   void (JNIEnv::*get)(JArray, jsize, jsize, Element*), Value (*make)(Element)) {
  if (env == nullptr || target == nullptr || get == nullptr) return false;
  std::vector<Element> buffer(static_cast<size_t>(count));
  (env->*get)(array, 0, count, buffer.data());
  if (IsJavaExceptionHappened(env, nullptr)) return false;
  LinearWriter writer(*target);
  for (int i = 0; i < count; ++i) {
    type::Object* value = make(buffer[static_cast<size_t>(i)]);
    if (!writer.Put(value)) {
      // The array did not take this value, so it is still owned here; the values stored before it
      // stay in the target.
      delete value;
      return false;
    }
  }
  return true;
}

// The makers map Java's primitives to fewer host kinds: byte, short, int and long become Int, and
// float and double become Real.
type::Object* MakeInt(jint v) { return new type::Int(v); }
type::Object* MakeBool(jboolean v) { return new type::Bool(v != 0); }
type::Object* MakeByte(jbyte v) { return new type::Int(v); }
type::Object* MakeChar(jchar v) { return new type::Char(static_cast<char16_t>(v)); }
type::Object* MakeShort(jshort v) { return new type::Int(v); }
type::Object* MakeLong(jlong v) { return new type::Int(static_cast<long>(v)); }
type::Object* MakeFloat(jfloat v) { return new type::Real(v); }
type::Object* MakeDouble(jdouble v) { return new type::Real(v); }

}  // namespace

// The object reference is stored as given and no new one is made, so it must stay valid for as
// long as this call object uses it.
CBeanMethodInvoke::CBeanMethodInvoke(const WideString& methodId, JNIEnv* env, jobject object, bool parse)
    : env_(env), object_(object) {
  // Without parsing, the method name is left as it was default-constructed, and InvokeMethod
  // relies on the name to find the Java method.
  if (env != nullptr && parse && !methodId.isEmpty()) ParseMethodID(methodId, methodName_, methodType_, false);
}

// Appends the pointers, so a second call adds arguments instead of replacing them. Their order is
// the parameter order of the signature. The values are read in InvokeMethod and must live until
// then.
int CBeanMethodInvoke::PrepareMethodCall(std::list<type::Object*>& arguments) {
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  return 0;
}

// A type without a native name is treated as "void" when the signature is built.
int CBeanMethodInvoke::SetReturnDataType(const TypeDesc& type) {
  returnType_ = type;
  return 0;
}

// A null result pointer is allowed and means that the caller does not want the value. The status
// is filled in only after the arguments have been converted; the two earlier exits leave it
// untouched.
int CBeanMethodInvoke::InvokeMethod(MethodInvokeStatus& status, type::Object** result) {
  if (result != nullptr) *result = nullptr;
  WideString javaName;
  if (!MethodId2MethodName(methodName_, javaName) || env_ == nullptr) return kBeanNoCall;
  std::vector<jvalue> slots(arguments_.size());
  // Zeroed slots matter twice: a reference not yet created reads as null, and a small value such
  // as a byte leaves no stray bits in the rest of its union.
  for (jvalue& slot : slots) std::memset(&slot, 0, sizeof slot);
  // A jvalue does not say which member is in use, so this marks the slots whose l is a local
  // reference. Without it, releaseSlots might hand a plain number to DeleteLocalRef.
  std::vector<bool> references(arguments_.size(), false);
  auto releaseSlots = [&] {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (references[i] && slots[i].l != nullptr) env_->DeleteLocalRef(slots[i].l);
    }
  };
  if (!SetUpParamArray(slots, references) || signature_.empty()) {
    // Conversion may stop at a later argument, so the references made for the earlier ones are
    // dropped here.
    releaseSlots();
    return kBeanNoCall;
  }
  const std::string name = Narrow(javaName);
  WideString errorText;
  int outcome = kBeanNoCall;
  jclass cls = object_ != nullptr ? env_->GetObjectClass(object_) : nullptr;
  IsJavaExceptionHappened(env_, nullptr);
  if (cls != nullptr) {
    // JNI matches the exact signature, so a parameter type that is merely compatible does not find
    // the method. GetMethodID also finds inherited methods.
    jmethodID method = env_->GetMethodID(cls, name.c_str(), signature_.c_str());
    env_->DeleteLocalRef(cls);
    if (method == nullptr) {
      IsJavaExceptionHappened(env_, nullptr);
    } else {
      javaCall_.Enter(env_);
      const uint64_t bits = callJavaMethod(callKind_, env_, object_, method, slots.empty() ? nullptr : slots.data());
      const bool stopped = javaCall_.Leave();
      // Tested straight after the call, because the out parameters and the result may be read only
      // if Java did not throw. The exception's text goes to errorText and later becomes the status
      // source.
      const bool threw = IsJavaExceptionHappened(env_, &errorText);
      if (stopped) javaCall_.ClearStopTraces();
      if (threw) {
        outcome = kBeanNoCall;
      } else {
        // Must run before releaseSlots, since the changed array contents are read through the
        // slots' references.
        TranslateOutParams(slots);
        jvalue value;
        std::memset(&value, 0, sizeof value);
        // The 64 raw bits hold either a reference or a number. A reference goes through uintptr_t
        // to the pointer member, and other kinds stay in j for TranslateJavaResult to cut down to
        // size.
        if (callKind_ == kCallObject) {
          value.l = reinterpret_cast<jobject>(static_cast<uintptr_t>(bits));
        } else {
          value.j = static_cast<jlong>(bits);
        }
        type::Object* made = nullptr;
        outcome = TranslateJavaResult(value, &made, callKind_) ? kBeanOk : kBeanNoCall;
        // Anything the host keeps has been copied or given a global reference by now, so the local
        // result can go.
        if (callKind_ == kCallObject && value.l != nullptr) env_->DeleteLocalRef(value.l);
        if (result != nullptr) {
          *result = made;
        } else {
          // The value is still translated when nobody wants it, and then has to be freed here.
          delete made;
        }
      }
    }
  }
  releaseSlots();
  if (outcome == kBeanOk) {
    status.code = 1;
    status.message = WideString(L"JavaBean method call successful");
  } else {
    status.code = 0xFFFF;
    // The Java exception's text is preferred, and the fixed text serves failures that came without
    // one.
    status.source = errorText.isEmpty() ? WideString(L"JavaBean method call failed") : errorText;
    status.message = WideString(("Method: " + name).c_str());
  }
  return outcome;
}

// Fills one slot per argument and builds the signature along the way. An int and a
// java.lang.String with a boolean result give "(ILjava/lang/String;)Z". On false, signature_ is
// not set, and references marks only the slots that were completed.
bool CBeanMethodInvoke::SetUpParamArray(std::vector<jvalue>& slots, std::vector<bool>& references) {
  std::string arguments;
  size_t i = 0;
  for (type::Object* argument : arguments_) {
    if (argument == nullptr) return false;
    const TypeDesc& type = argument->GetMetaItemType();
    int kind = 0;
    if (type.GetArrayInfo() != nullptr) {
      if (!ProcessArray(argument, nullptr, &slots[i], arguments, kind)) return false;
      references[i] = true;
    } else {
      const std::string typeName = Narrow(type.GetNativeType());
      std::string value = ValueText(argument);
      // The check below rejects empty values, so an empty string travels as the marker that
      // CreateObject recognises.
      if (typeName == StringType && value.empty()) value = strEmptyString;
      // An object argument may carry its handler instead of a text.
      const bool object = type.GetKey() == TypeDesc::kObject && static_cast<type::Blob*>(argument)->GetValue() != nullptr;
      // An empty text is refused instead of being read as 0 or null, except for an object
      // argument, whose value comes from its handler.
      if (typeName.empty() || (value.empty() && !object)) return false;
      bool reference = false;
      if (!NativeType2ClassType(typeName, &value, &slots[i], reference, arguments, kind)) return false;
      if (object && !IsPrimitiveName(typeName) && !IsWrapperOrString(typeName)) {
        // The cast accepts only handlers of Java objects; another kind of handler has no reference
        // to pass and fails the call.
        auto* handler = dynamic_cast<BeanHandler*>(static_cast<type::Blob*>(argument)->GetValue());
        if (slots[i].l != nullptr) env_->DeleteLocalRef(slots[i].l);
        slots[i].l = handler != nullptr && handler->GetJavaObject() != nullptr
                         ? env_->NewLocalRef(handler->GetJavaObject())
                         : nullptr;
        if (slots[i].l == nullptr) return false;
        reference = true;
      }
      references[i] = reference;
    }
    ++i;
  }
  std::string returnName = Narrow(returnType_.GetNativeType());
  if (returnName.empty()) returnName = "void";
  // Only the part after the last blank is the type, so "class java.util.Date" is read as
  // "java.util.Date".
  const size_t blank = returnName.rfind(' ');
  if (blank != std::string::npos) returnName = returnName.substr(blank + 1);
  std::string returnPart;
  int kind = 0;
  bool unused = false;
  if (returnType_.GetArrayInfo() != nullptr) {
    // With no argument and no slot, ProcessArray adds just the type, such as "[I" for a
    // one-dimensional int array.
    if (!ProcessArray(nullptr, &returnType_, nullptr, returnPart, kind)) return false;
  } else if (!NativeType2ClassType(returnName, nullptr, nullptr, unused, returnPart, kind)) {
    return false;
  }
  // The kind of the return type alone selects the JNI call and later the translation of its
  // result.
  callKind_ = kind;
  signature_ = "(" + arguments + ")" + returnPart;
  return true;
}

// Appends the JNI code of one type, sets its call kind and, when both value and slot are given,
// fills the slot. For a return type both are null and only signature and kind are wanted.
// reference becomes true only when a local reference was put into the slot.
bool CBeanMethodInvoke::NativeType2ClassType(const std::string& typeName, const std::string* value, jvalue* slot,
                                             bool& reference, std::string& signature, int& kind) {
  reference = false;
  const char* text = value != nullptr ? value->c_str() : "";
  const bool fill = value != nullptr && slot != nullptr;
  if (typeName == "int") {
    if (fill) slot->i = static_cast<jint>(std::strtol(text, nullptr, 10));
    signature += "I";
    kind = kCallInt;
  } else if (typeName == "boolean") {
    // Accepts the same spellings as TakeBool; other texts are false, not an error.
    if (fill) slot->z = std::strcmp(text, "true") == 0 || std::strcmp(text, "True") == 0 || std::strcmp(text, "TRUE") == 0;
    signature += "Z";
    kind = kCallBoolean;
  } else if (typeName == "byte") {
    if (fill) slot->b = static_cast<jbyte>(std::strtol(text, nullptr, 10));
    signature += "B";
    kind = kCallByte;
  } else if (typeName == "char") {
    // One UTF-8 character becomes its UTF-16 unit; none outside the basic plane.
    if (fill && !Utf8FirstCharToUnit(text, slot->c)) return false;
    signature += "C";
    kind = kCallChar;
  } else if (typeName == "short") {
    if (fill) slot->s = static_cast<jshort>(std::strtol(text, nullptr, 10));
    signature += "S";
    kind = kCallShort;
  } else if (typeName == "long") {
    if (fill) slot->j = static_cast<jlong>(std::strtol(text, nullptr, 10));
    signature += "J";
    kind = kCallLong;
  } else if (typeName == "float") {
    if (fill) slot->f = static_cast<jfloat>(std::strtod(text, nullptr));
    signature += "F";
    kind = kCallFloat;
  } else if (typeName == "double") {
    if (fill) slot->d = std::strtod(text, nullptr);
    signature += "D";
    kind = kCallDouble;
  } else if (typeName == "void") {
    signature += "V";
    kind = kCallVoid;
  } else {
    // An empty text leaves the slot null, and SetUpParamArray then puts the handler's object
    // there. A text that cannot be turned into an object fails the conversion.
    if (fill && *text != 0) {
      slot->l = CreateObject(typeName, *value, nullptr);
      if (slot->l == nullptr) return false;
      reference = true;
    }
    // Every name that is not a primitive or void is taken as a class: "java.util.Date" gives
    // "Ljava/util/Date;".
    signature += "L" + Slashed(typeName) + ";";
    kind = kCallObject;
  }
  return true;
}

// Builds a Java object from a text in one of three ways: by a String constructor, as a Character,
// or by looking up an object id. The caller owns the local reference returned; null means failure,
// with no exception left pending.
jobject CBeanMethodInvoke::CreateObject(const std::string& className, const std::string& given, type::Object*) {
  if (env_ == nullptr || className.empty()) return nullptr;
  std::string value = given;
  jobject object = nullptr;
  if (IsWrapperOrString(className)) {
    jclass cls = env_->FindClass(Slashed(className).c_str());
    if (cls == nullptr) {
      IsJavaExceptionHappened(env_, nullptr);
      return nullptr;
    }
    if (className == StringType && value == strEmptyString) {
      // An empty text reaches Java as an empty string, never as null.
      jmethodID constructor = env_->GetMethodID(cls, "<init>", "()V");
      if (constructor != nullptr) object = env_->NewObject(cls, constructor);
    } else {
      jstring text = Utf8ToJava(env_, value.c_str());
      if (text != nullptr && !env_->ExceptionCheck()) {
        // One signature serves all classes in this branch, and the Java constructor itself parses
        // the text.
        jmethodID constructor = env_->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
        if (constructor != nullptr) object = env_->NewObject(cls, constructor, text);
      }
      if (text != nullptr) env_->DeleteLocalRef(text);
    }
    env_->DeleteLocalRef(cls);
  } else if (className == CharacterType) {
    jchar unit = 0;
    if (!Utf8FirstCharToUnit(value.c_str(), unit)) return nullptr;
    jclass cls = env_->FindClass("java/lang/Character");
    if (cls == nullptr) {
      IsJavaExceptionHappened(env_, nullptr);
      return nullptr;
    }
    // Character is built from a primitive char, so the text is first reduced to one UTF-16 unit.
    jmethodID constructor = env_->GetMethodID(cls, "<init>", "(C)V");
    if (constructor != nullptr) object = env_->NewObject(cls, constructor, unit);
    env_->DeleteLocalRef(cls);
  } else {
    // An object the plug-in handed out, by its id; an unknown id never
    // reaches the VM.
    char* end = nullptr;
    errno = 0;
    const unsigned long long id = std::strtoull(value.c_str(), &end, 10);
    // The whole text must be a number that fits: "42" is looked up, while "42x", an empty text or
    // an overflowing number gives null.
    if (errno != 0 || end == value.c_str() || *end != 0) return nullptr;
    jobject known = FindObjectById(id);
    if (known == nullptr) return nullptr;
    // The registry's reference is not handed out. The caller gets a local one and can delete it
    // like a newly built object.
    object = env_->NewLocalRef(known);
  }
  // Gathers the failures of the branches above, such as the NumberFormatException of an Integer
  // built from "abc".
  if (IsJavaExceptionHappened(env_, nullptr)) {
    if (object != nullptr) env_->DeleteLocalRef(object);
    return nullptr;
  }
  return object;
}

// Pairs each element name with its JNI functions and its reader. The four in a line must be of one
// Java type; a name that is not listed gives null.
jarray CBeanMethodInvoke::MakeJavaArray(type::Array* array, const std::string& elementType, int count) {
  if (elementType == "int") return CreateJavaArray<jint, jintArray>(env_, count, array, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion, &TakeInt);
  if (elementType == "boolean") return CreateJavaArray<jboolean, jbooleanArray>(env_, count, array, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion, &TakeBool);
  if (elementType == "byte") return CreateJavaArray<jbyte, jbyteArray>(env_, count, array, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion, &TakeByte);
  if (elementType == "char") return CreateJavaArray<jchar, jcharArray>(env_, count, array, &JNIEnv::NewCharArray, &JNIEnv::SetCharArrayRegion, &TakeChar);
  if (elementType == "short") return CreateJavaArray<jshort, jshortArray>(env_, count, array, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion, &TakeShort);
  if (elementType == "long") return CreateJavaArray<jlong, jlongArray>(env_, count, array, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion, &TakeLong);
  if (elementType == "float") return CreateJavaArray<jfloat, jfloatArray>(env_, count, array, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion, &TakeFloat);
  if (elementType == "double") return CreateJavaArray<jdouble, jdoubleArray>(env_, count, array, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion, &TakeDouble);
  return nullptr;
}

// Serves arguments and return types. An argument is converted into slot and its type added to
// signature; without an argument only the type is added. One and two dimensions are supported, and
// kind is always the object kind because a Java array is an object.
bool CBeanMethodInvoke::ProcessArray(type::Object* argument, const TypeDesc* returnType, jvalue* slot,
                                     std::string& signature, int& kind) {
  kind = kCallObject;
  std::string elementType;
  int count = 0;
  if (argument != nullptr) {
    const TypeDesc& type = argument->GetMetaItemType();
    if (type.GetArrayInfo() == nullptr) return false;
    WideString desc;
    argument->GetDesc(desc);
    elementType = Narrow(desc);
    // The array's own description names the element type, and the native type name is used only
    // when that is empty.
    if (elementType.empty()) elementType = Narrow(type.GetNativeType());
    const int dimensions = type.GetDimensionCount();
    auto* array = static_cast<type::Array*>(argument);
    if (dimensions == 2) {
      // Process2DArray adds the row type, so this bracket plus "[I" gives "[[I".
      signature += "[";
      return Process2DArray(array, elementType, slot, signature);
    }
    if (dimensions != 1) return false;
    int first = 0;
    type.GetArrayInfo()->GetDimensionInfo(0, first, count);
    // The declared size may be larger than the number of items held, and reading must stop at the
    // items.
    if (count > array->GetItemCount()) count = array->GetItemCount();
  } else {
    if (returnType == nullptr || returnType->GetArrayInfo() == nullptr) return false;
    const int dimensions = returnType->GetDimensionCount();
    if (dimensions > 2) return false;
    // The second bracket is added here, and the common code below adds the first one with the
    // element type.
    if (dimensions == 2) signature += "[";
    elementType = Narrow(returnType->GetNativeType());
  }
  // Keeps at least one entry in elements, so that elements[0] below exists.
  if (count < 1) count = 1;
  if (IsPrimitiveName(elementType)) {
    signature += "[" + PrimitiveCode(elementType);
    if (argument != nullptr && slot != nullptr) slot->l = MakeJavaArray(static_cast<type::Array*>(argument), elementType, count);
    return true;
  }
  signature += "[L" + Slashed(elementType) + ";";
  if (argument == nullptr || slot == nullptr) return true;
  auto* array = static_cast<type::Array*>(argument);
  std::vector<jobject> elements(static_cast<size_t>(count), nullptr);
  auto dropAll = [&] {
    for (jobject element : elements) {
      if (element != nullptr) env_->DeleteLocalRef(element);
    }
  };
  for (int i = 0; i < count; ++i) {
    type::Object* item = array->GetItemAt(i);
    if (item == nullptr) {
      dropAll();
      return false;
    }
    elements[static_cast<size_t>(i)] = CreateObject(elementType, ValueText(item), item);
  }
  // The first object supplies the class of the Java array, so it must exist.
  if (elements[0] == nullptr) {
    dropAll();
    return false;
  }
  jclass elementClass = env_->GetObjectClass(elements[0]);
  // The array starts filled with null, so an element skipped in the loop below simply stays null.
  jobjectArray made = elementClass != nullptr ? env_->NewObjectArray(count, elementClass, nullptr) : nullptr;
  if (elementClass != nullptr) env_->DeleteLocalRef(elementClass);
  bool ok = made != nullptr && !env_->ExceptionCheck();
  for (int i = 0; ok && i < count; ++i) {
    if (elements[static_cast<size_t>(i)] != nullptr) env_->SetObjectArrayElement(made, i, elements[static_cast<size_t>(i)]);
    ok = !env_->ExceptionCheck();
  }
  // The Java array holds its own references to the elements, so the local ones can go whether or
  // not the array was completed.
  dropAll();
  if (!ok) {
    IsJavaExceptionHappened(env_, nullptr);
    if (made != nullptr) env_->DeleteLocalRef(made);
    return false;
  }
  slot->l = made;
  return true;
}

// Java has no rectangular arrays, so each row becomes a Java array of its own and an outer array
// holds the rows. Both dimensions must be above 0, as the first row supplies the class of the
// outer array.
bool CBeanMethodInvoke::Process2DArray(type::Array* argument, const std::string& elementType, jvalue* slot,
                                       std::string& signature) {
  int first = 0;
  int rows = 0;
  int columns = 0;
  const TypeDesc& type = argument->GetMetaItemType();
  type.GetArrayInfo()->GetDimensionInfo(0, first, rows);
  type.GetArrayInfo()->GetDimensionInfo(1, first, columns);
  if (rows <= 0 || columns <= 0) return false;
  const TypeDesc::Key key = GetTypeDesc(WideString(elementType.c_str()).getWideCharPtr()).GetKey();
  std::vector<jobject> rowArrays;
  bool ok = true;
  for (int i = 0; ok && i < rows; ++i) {
    type::Array row;
    row.SetDesc(WideString(elementType.c_str()));
    if (!row.Create(ArrayShape(key, elementType, columns, -1))) {
      ok = false;
      break;
    }
    // ProcessArray reads the element type of the row from this description.
    row.SetDesc(WideString(elementType.c_str()));
    LinearWriter writer(row);
    for (int j = 0; ok && j < columns; ++j) {
      // The items lie row after row: with 3 columns, row 1 and column 2 are item 5.
      type::Object* item = argument->GetItemAt(i * columns + j);
      // The row gets a clone, so the argument keeps sole hold of its own item.
      ok = item != nullptr && writer.Put(item->Clone());
    }
    if (!ok) break;
    jvalue rowSlot;
    std::memset(&rowSlot, 0, sizeof rowSlot);
    std::string rowSignature;
    int kind = 0;
    // MakeJavaArray answers null when an item is missing, so a row counts only if its slot holds
    // an array.
    ok = ProcessArray(&row, nullptr, &rowSlot, rowSignature, kind) && rowSlot.l != nullptr;
    // All rows have the same type, and the signature must name it once.
    if (i == 0) signature += rowSignature;
    if (rowSlot.l != nullptr) rowArrays.push_back(rowSlot.l);
  }
  jobjectArray outer = nullptr;
  if (ok) {
    // The class of a row is itself an array class: int[] rows make the outer array an int[][].
    jclass rowClass = env_->GetObjectClass(rowArrays[0]);
    outer = rowClass != nullptr ? env_->NewObjectArray(rows, rowClass, nullptr) : nullptr;
    if (rowClass != nullptr) env_->DeleteLocalRef(rowClass);
    ok = outer != nullptr && !env_->ExceptionCheck();
    for (int i = 0; ok && i < rows; ++i) {
      env_->SetObjectArrayElement(outer, i, rowArrays[static_cast<size_t>(i)]);
      ok = !env_->ExceptionCheck();
    }
  }
  // The outer array keeps the rows alive from here on, and after a failure they are not needed.
  for (jobject row : rowArrays) env_->DeleteLocalRef(row);
  if (!ok) {
    IsJavaExceptionHappened(env_, nullptr);
    if (outer != nullptr) env_->DeleteLocalRef(outer);
    return false;
  }
  if (slot != nullptr) {
    slot->l = outer;
  } else {
    // Without a slot nobody takes the array over, so its reference is dropped.
    env_->DeleteLocalRef(outer);
  }
  return true;
}

// ---- the way back ----

bool CBeanMethodInvoke::TranslateJavaResult(jvalue value, type::Object** result, int kind) {
  *result = nullptr;
  // Simple values pass through a text: each case leaves text or buffer and a type, and the common
  // end creates the item and sets it from the text. Arrays are written to the result directly, and
  // other objects arrive as a global reference.
  if (env_ == nullptr) return false;
  std::wstring text;
  std::unique_ptr<TypeDesc> type;
  jobject reference = nullptr;
  char buffer[64] = {};
  switch (kind) {
    case kCallObject: {
      // A null from Java is a successful call without a value, so the result stays null.
      if (value.l == nullptr) return true;
      if (returnType_.GetArrayInfo() != nullptr) {
        // No type is set in this branch, so the common end leaves the array as it is.
        JavaArray2Native(static_cast<jarray>(value.l), Narrow(returnType_.GetNativeType()), result);
      } else {
        TypeDesc* made = nullptr;
        reference = ClassToReference(Narrow(returnType_.GetNativeType()), value, &made, text);
        type.reset(made);
      }
      break;
    }
    case kCallBoolean:
      text = (static_cast<uint8_t>(value.j) == 1) ? L"true" : L"false";
      type = std::make_unique<TypeDesc>(TypeDesc::kBool, TypeDesc::kByValue, false);
      break;
    case kCallByte:
      std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(static_cast<uint8_t>(value.j)));
      type = std::make_unique<TypeDesc>(TypeDesc::kInt, TypeDesc::kByValue, false);
      break;
    case kCallChar: {
      const std::string utf8 = UnitToUtf8(static_cast<jchar>(value.j & 0xFFFF));
      std::snprintf(buffer, sizeof buffer, "%s", utf8.c_str());
      type = std::make_unique<TypeDesc>(TypeDesc::kChar, TypeDesc::kByValue, false);
      break;
    }
    case kCallShort:
      // Only the low 16 bits belong to a short, and the cast restores the sign: 0xFFFF becomes -1.
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(static_cast<int16_t>(value.j & 0xFFFF)));
      type = std::make_unique<TypeDesc>(TypeDesc::kInt, TypeDesc::kByValue, false);
      break;
    case kCallInt:
      // The low 32 bits are read as signed, so 0xFFFFFFFF gives -1.
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(static_cast<int32_t>(value.j & 0xFFFFFFFF)));
      type = std::make_unique<TypeDesc>(TypeDesc::kInt, TypeDesc::kByValue, false);
      break;
    case kCallLong:
      std::snprintf(buffer, sizeof buffer, "%" PRId64, static_cast<int64_t>(value.j));
      type = std::make_unique<TypeDesc>(TypeDesc::kInt, TypeDesc::kByValue, false);
      break;
    case kCallFloat: {
      const auto bits = static_cast<uint32_t>(value.j & 0xFFFFFFFF);
      float f;
      // The bits are copied, not converted: 0x3F800000 is the float 1.0 and gives the text
      // "1.000000".
      std::memcpy(&f, &bits, sizeof f);
      std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
      type = std::make_unique<TypeDesc>(TypeDesc::kReal, TypeDesc::kByValue, false);
      break;
    }
    case kCallDouble: {
      double d;
      std::memcpy(&d, &value.j, sizeof d);
      std::snprintf(buffer, sizeof buffer, "%f", d);
      type = std::make_unique<TypeDesc>(TypeDesc::kReal, TypeDesc::kByValue, false);
      break;
    }
    case kCallVoid:
      type = std::make_unique<TypeDesc>(TypeDesc::kVoid, TypeDesc::kByValue, false);
      break;
    default:
      return true;
  }
  if (buffer[0] != 0) text = WideString(buffer).getWideCharPtr() != nullptr ? WideString(buffer).getWideCharPtr() : L"";
  if (*result == nullptr && type != nullptr) {
    *result = CreateItem(*type, reference);
    // An object item already has its handler as its value, so no text may be set over it.
    if (*result != nullptr && type->GetKey() != TypeDesc::kObject) (*result)->SetValueAsString(WideString(text.c_str()));
    // CreateItem did not hand the reference to a handler, and an ownerless global reference would
    // keep the Java object alive.
    if (*result == nullptr && reference != nullptr) env_->DeleteGlobalRef(reference);
  }
  return true;
}

// Decides how an object reaches the host. A wrapper, string or date gives its text and a simple
// type, and the function returns null; another class gives a global reference and an object type.
// Callers therefore judge success by type, not by the returned reference. The TypeDesc belongs to
// the caller.
jobject CBeanMethodInvoke::ClassToReference(const std::string& className, jvalue value, TypeDesc** type,
                                            std::wstring& text) {
  text.clear();
  if (env_ == nullptr || value.l == nullptr) return nullptr;
  struct Row {
    const char* name;
    TypeDesc::Key key;
  };
  static const Row kRows[] = {{StringType, TypeDesc::kString}, {ByteType, TypeDesc::kInt},
                              {ShortType, TypeDesc::kInt},     {IntegerType, TypeDesc::kInt},
                              {LongType, TypeDesc::kInt},      {CharacterType, TypeDesc::kChar},
                              {FloatType, TypeDesc::kReal},    {DoubleType, TypeDesc::kReal},
                              {BooleanType, TypeDesc::kBool},  {DateType, TypeDesc::kDate}};
  for (const Row& row : kRows) {
    // The declared class name decides, not the class of the object: an Integer returned by a
    // method declared as Object is handed over as an object.
    if (className != row.name) continue;
    jclass cls = env_->GetObjectClass(value.l);
    IsJavaExceptionHappened(env_, nullptr);
    if (cls != nullptr) {
      // Each class in the table gives its value through toString. If that fails, the text stays
      // empty and the type is still set.
      jmethodID toString = env_->GetMethodID(cls, "toString", "()Ljava/lang/String;");
      if (toString != nullptr) {
        auto described = static_cast<jstring>(env_->CallObjectMethod(value.l, toString));
        if (!IsJavaExceptionHappened(env_, nullptr) && described != nullptr) text = JavaToWide(env_, described);
        if (described != nullptr) env_->DeleteLocalRef(described);
      } else {
        IsJavaExceptionHappened(env_, nullptr);
      }
      env_->DeleteLocalRef(cls);
    }
    *type = new TypeDesc(row.key, TypeDesc::kByValue, false);
    return nullptr;
  }
  // The local reference ends with the call, while the host may keep the object longer.
  jobject reference = env_->NewGlobalRef(value.l);
  if (IsJavaExceptionHappened(env_, nullptr) || reference == nullptr) return nullptr;
  auto* made = new TypeDesc(TypeDesc::kObject, TypeDesc::kByValue, false);
  // The class name travels with the type, because CreateItem copies the whole description to the
  // host value.
  made->SetNativeType(WideString(className.c_str()));
  made->SetName(WideString(className.c_str()));
  *type = made;
  return reference;
}

// Creates an empty host value for a type. For an object it binds a new handler to the reference,
// which then belongs to the handler. When null is returned the reference is still the caller's,
// and both callers delete it.
type::Object* CBeanMethodInvoke::CreateItem(const TypeDesc& type, jobject reference) const {
  type::Object* value = nullptr;
  switch (type.GetKey()) {
    case TypeDesc::kVoid: value = new type::Void(); break;
    case TypeDesc::kInt: value = new type::Int(); break;
    case TypeDesc::kReal: value = new type::Real(); break;
    case TypeDesc::kString: value = new type::String(); break;
    case TypeDesc::kChar: value = new type::Char(); break;
    case TypeDesc::kBool: value = new type::Bool(); break;
    case TypeDesc::kDate: value = new type::Date(); break;
    case TypeDesc::kCurrency: value = new type::Currency(); break;
    case TypeDesc::kStruct: value = new type::Struct(); break;
    case TypeDesc::kEnum: value = new type::Enum(); break;
    case TypeDesc::kObject: {
      if (reference == nullptr) return nullptr;
      Handler* handler = AllocHandlerObject();
      auto* bean = dynamic_cast<BeanHandler*>(handler);
      if (bean == nullptr || bean->BindObject(reference, nullptr) != kBeanOk) {
        // Registered with the host already: its count of 0 lets the
        // collector free it.
        if (handler != nullptr) handler->Release();
        return nullptr;
      }
      auto* blob = new type::Blob();
      blob->SetValue(handler);
      blob->SetInvoke(true);
      // Comes after the blob has been given the handler. Released earlier, the handler's count
      // could drop before the blob holds it.
      handler->Release();
      value = blob;
      break;
    }
    default:
      return nullptr;
  }
  // Replaces the default description of the new value, so that an object also carries its class
  // name.
  value->GetMetaItemType() = type;
  return value;
}

// A Java method can change the contents of an array it was given, so each array argument is read
// back after the call. Other arguments keep their values, since Java receives primitives by value.
bool CBeanMethodInvoke::TranslateOutParams(std::vector<jvalue>& slots) {
  if (slots.empty()) return true;
  size_t i = 0;
  for (type::Object* argument : arguments_) {
    if (argument != nullptr && argument->GetMetaItemType().GetArrayInfo() != nullptr && slots[i].l != nullptr) {
      WideString desc;
      argument->GetDesc(desc);
      std::string elementType = Narrow(desc);
      if (elementType.empty()) elementType = Narrow(argument->GetMetaItemType().GetNativeType());
      auto* array = static_cast<type::Array*>(argument);
      // The old items go first, because the array is created anew from the Java array below.
      array->ReleaseItem();
      // A target that is not null makes JavaArray2Native fill this argument in place instead of
      // creating an array.
      type::Object* target = argument;
      JavaArray2Native(static_cast<jarray>(slots[i].l), elementType, &target);
    }
    if (argument != nullptr) argument->SetInvoke(true);
    // Advances for every argument, arrays or not, to keep slots and arguments in step.
    ++i;
  }
  return true;
}

// Copies a Java array into the array at *target, or into a new one when that is null. The number
// of dimensions comes from the existing array, or else from the return type. With one dimension, a
// new array is handed over only after the copy has got through.
bool CBeanMethodInvoke::JavaArray2Native(jarray array, const std::string& elementType, type::Object** target) {
  if (env_ == nullptr || array == nullptr || target == nullptr) return false;
  const jsize count = env_->GetArrayLength(array);
  // An empty Java array gives false and no new array, so a method returning one ends with a null
  // result.
  if (count <= 0) {
    IsJavaExceptionHappened(env_, nullptr);
    return false;
  }
  std::unique_ptr<type::Array> made;
  type::Array* values = nullptr;
  int dimensions = 0;
  if (*target != nullptr) {
    if ((*target)->GetMetaItemType().GetArrayInfo() == nullptr) return false;
    values = static_cast<type::Array*>(*target);
    dimensions = values->GetDimensionCount();
  } else {
    made = std::make_unique<type::Array>();
    values = made.get();
    dimensions = returnType_.GetDimensionCount();
  }
  if (dimensions == 2) {
    type::Object* out = *target;
    if (made != nullptr) {
      // From here the caller owns the array through *target, whichever way the copying ends.
      out = made.release();
    }
    const bool copied = Java2Array2NativeArray(array, elementType, &out);
    *target = out;
    return copied;
  }
  if (dimensions != 1) return false;
  const TypeDesc::Key key = GetTypeDesc(WideString(elementType.c_str()).getWideCharPtr()).GetKey();
  // The size comes from the Java array, so an argument takes on the length that was passed to
  // Java.
  if (!values->Create(ArrayShape(key, elementType, count, -1))) return false;
  values->SetDesc(WideString(elementType.c_str()));
  if (elementType == "int") {
    CopyJavaArray<jint>(env_, static_cast<jintArray>(array), count, values, &JNIEnv::GetIntArrayRegion, &MakeInt);
  } else if (elementType == "boolean") {
    CopyJavaArray<jboolean>(env_, static_cast<jbooleanArray>(array), count, values, &JNIEnv::GetBooleanArrayRegion, &MakeBool);
  } else if (elementType == "byte") {
    CopyJavaArray<jbyte>(env_, static_cast<jbyteArray>(array), count, values, &JNIEnv::GetByteArrayRegion, &MakeByte);
  } else if (elementType == "char") {
    CopyJavaArray<jchar>(env_, static_cast<jcharArray>(array), count, values, &JNIEnv::GetCharArrayRegion, &MakeChar);
  } else if (elementType == "short") {
    CopyJavaArray<jshort>(env_, static_cast<jshortArray>(array), count, values, &JNIEnv::GetShortArrayRegion, &MakeShort);
  } else if (elementType == "long") {
    CopyJavaArray<jlong>(env_, static_cast<jlongArray>(array), count, values, &JNIEnv::GetLongArrayRegion, &MakeLong);
  } else if (elementType == "float") {
    CopyJavaArray<jfloat>(env_, static_cast<jfloatArray>(array), count, values, &JNIEnv::GetFloatArrayRegion, &MakeFloat);
  } else if (elementType == "double") {
    CopyJavaArray<jdouble>(env_, static_cast<jdoubleArray>(array), count, values, &JNIEnv::GetDoubleArrayRegion, &MakeDouble);
  } else {
    LinearWriter writer(*values);
    for (jsize i = 0; i < count; ++i) {
      jobject element = env_->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
      if (IsJavaExceptionHappened(env_, nullptr)) return false;
      // A null element is stored as null, so the elements after it keep their positions.
      type::Object* value = nullptr;
      if (element != nullptr) {
        jvalue holder;
        holder.l = element;
        TypeDesc* type = nullptr;
        std::wstring text;
        jobject reference = ClassToReference(elementType, holder, &type, text);
        // Deleted in each round, since a long array would otherwise fill the table of local
        // references. An object element already has its global reference by now.
        env_->DeleteLocalRef(element);
        if (type != nullptr) {
          value = CreateItem(*type, reference);
          if (value != nullptr && type->GetKey() != TypeDesc::kObject) value->SetValueAsString(WideString(text.c_str()));
          if (value == nullptr && reference != nullptr) env_->DeleteGlobalRef(reference);
          delete type;
        }
      }
      if (!writer.Put(value)) {
        delete value;
        return false;
      }
    }
  }
  if (made != nullptr) *target = made.release();
  return true;
}

// Reads the Java rows one at a time and writes their items one after another into a single
// two-dimensional array. Two rows of three become items 0 to 5, the order that Process2DArray
// reads.
bool CBeanMethodInvoke::Java2Array2NativeArray(jarray outer, const std::string& elementType, type::Object** target) {
  if (env_ == nullptr || outer == nullptr || target == nullptr) return false;
  const jsize rows = env_->GetArrayLength(outer);
  if (rows <= 0) return false;
  std::unique_ptr<type::Array> made;
  type::Array* values = nullptr;
  if (*target != nullptr) {
    if ((*target)->GetMetaItemType().GetArrayInfo() == nullptr) return false;
    values = static_cast<type::Array*>(*target);
  } else {
    made = std::make_unique<type::Array>();
    values = made.get();
  }
  auto first = static_cast<jarray>(env_->GetObjectArrayElement(static_cast<jobjectArray>(outer), 0));
  if (IsJavaExceptionHappened(env_, nullptr) || first == nullptr) return false;
  // The first row sets the width for all rows, so it has to exist and hold at least one element.
  const jsize columns = env_->GetArrayLength(first);
  env_->DeleteLocalRef(first);
  if (IsJavaExceptionHappened(env_, nullptr) || columns <= 0) return false;
  const TypeDesc::Key key = GetTypeDesc(WideString(elementType.c_str()).getWideCharPtr()).GetKey();
  if (!values->Create(ArrayShape(key, elementType, rows, columns))) return false;
  values->SetDesc(WideString(elementType.c_str()));
  bool ok = true;
  LinearWriter writer(*values);
  for (jsize i = 0; ok && i < rows; ++i) {
    auto row = static_cast<jarray>(env_->GetObjectArrayElement(static_cast<jobjectArray>(outer), i));
    if (IsJavaExceptionHappened(env_, nullptr) || row == nullptr) {
      ok = false;
      break;
    }
    type::Array buffer;
    type::Object* rowTarget = &buffer;
    // Gives the buffer one dimension, which JavaArray2Native reads from its target. With a null
    // target it would take the two dimensions of the return type and treat the row as an array of
    // rows.
    buffer.Create(ArrayShape(key, elementType, columns, -1));
    // Rows longer than the first are cut; shorter ones fail the copy.
    ok = JavaArray2Native(row, elementType, &rowTarget) && env_->GetArrayLength(row) >= columns;
    env_->DeleteLocalRef(row);
    for (jsize j = 0; ok && j < columns; ++j) {
      type::Object* item = buffer.GetItemAt(j);
      // A null element inside a row ends the copy with false.
      ok = item != nullptr;
      if (ok) {
        // The buffer is discarded after each row, so the result gets a clone of the item.
        type::Object* copy = item->Clone();
        ok = writer.Put(copy);
        if (!ok) delete copy;
      }
    }
  }
  if (made != nullptr) *target = made.release();
  return ok;
}

}  // namespace quorvel::meta_object::handlers::bean
