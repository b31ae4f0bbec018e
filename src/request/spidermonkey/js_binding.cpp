#include "request/spidermonkey/js_binding.h"
#include "request/request_error_codes.h"
#include "string/utf8.h"

#include <js/Array.h>
#include <js/CallArgs.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/String.h>

#include <new>
#include <string>

#include "request/request.h"
#include "request/request_error.h"
#include "request/spidermonkey/js_host.h"
#include "system/exceptions.h"
#include "variable/variable.h"

namespace quorvel {

namespace {

const JSClass kNativeClass = {"Native", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// What the interrupt callback tells the evaluation running on this thread.
struct Evaluation {
  bool stoppedByTimeLimit = false;
};
thread_local Evaluation* currentEvaluation = nullptr;

// Releases a host variable however a native function ends.
class HeldVariable {
 public:
  HeldVariable() = default;
  ~HeldVariable() { JsHostReleaseVariable(&variable_); }
  HeldVariable(const HeldVariable&) = delete;
  HeldVariable& operator=(const HeldVariable&) = delete;
  variable::Variable** operator&() { return &variable_; }
  variable::Variable* get() const { return variable_; }

 private:
  variable::Variable* variable_ = nullptr;
};

// Runs a host operation; a failure thrown by the variable layer becomes a
// failed result, since nothing may be thrown through the script engine.
template <class Operation>
int Guarded(Operation operation) {
  try {
    return operation();
  } catch (ExError* error) {
    delete error;
    return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The UTF-8 bytes of a string; false with an exception pending on failure.
bool StringToText(JSContext* cx, JS::HandleString string, ZoText& out) {
  out.Clear();
  JSLinearString* linear = JS_EnsureLinearString(cx, string);
  if (linear == nullptr) return false;
  const size_t length = JS::GetDeflatedUTF8StringLength(linear);
  std::string buffer(length, '\0');
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(buffer.data(), length));
  out.Append(buffer.data(), length);
  return true;
}

// The string value of any value; false when the conversion fails (a script
// exception, or the script was stopped).
bool ValueToText(JSContext* cx, JS::HandleValue value, ZoText& out) {
  JS::RootedString string(cx, JS::ToString(cx, value));
  return string != nullptr && StringToText(cx, string, out);
}

// A string of the bytes: UTF-8, or Latin-1 for bytes that are not UTF-8.
JSString* NewString(JSContext* cx, const char* data, size_t length) {
  if (JSString* string = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(data, length))) return string;
  JS_ClearPendingException(cx);
  return JS_NewStringCopyN(cx, data, length);
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Records the pending exception as an error of class JavaScript: the
// engine's message, and as detail the source line (or its number) when the
// report has one. False when no exception is pending (the script was
// stopped, or memory ran out).
bool RecordPendingException(JSContext* cx, Request* request) {
  if (!JS_IsExceptionPending(cx)) return false;
  JS::ExceptionStack stack(cx);
  if (!JS::StealPendingExceptionStack(cx, &stack)) {
    JS_ClearPendingException(cx);
    request->AddError(kErrorClassJavaScript, 0, 0, "uncaught exception", nullptr);
    return true;
  }
  // No side effects: a thrown object's own toString could run forever.
  JS::ErrorReportBuilder report(cx);
  if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
    JS_ClearPendingException(cx);
    request->AddError(kErrorClassJavaScript, 0, 0, "uncaught exception", nullptr);
    return true;
  }
  const char* message = report.toStringResult().c_str();
  std::string detail;
  if (const JSErrorReport* found = report.report()) {
    if (found->linebuf() != nullptr && found->linebufLength() > 0) {
      detail = Utf16ToUtf8(found->linebuf(), found->linebufLength());
    } else if (found->lineno > 0) {
      detail = "line " + std::to_string(found->lineno);
    }
  }
  request->AddError(kErrorClassJavaScript, 0, 0, message != nullptr ? message : "",
                    detail.empty() ? nullptr : detail.c_str());
  return true;
}

Request* RequestOfServer(const JS::CallArgs& args) {
  if (!args.thisv().isObject()) return nullptr;
  JSObject* self = &args.thisv().toObject();
  if (JS::GetClass(self) != &kNativeClass) return nullptr;
  return static_cast<Request*>(GetScriptRequest(self));
}

// A text becomes a string; a table an array of row arrays of strings,
// whose named rows and columns are properties as well. 1 done, 0 a kind
// the binding does not convert, -1 a script failure (stop).
int VariableToValue(JSContext* cx, variable::Variable* variable, JS::MutableHandleValue out) {
  if (JsHostIsText(variable)) {
    ZoText text;
    if (JsHostGetText(variable, text) != 0) return 0;
    JSString* string = NewString(cx, text.GetTextEx(), text.GetUsableDataSize());
    if (string == nullptr) return -1;
    out.setString(string);
    return 1;
  }
  if (!JsHostIsTable(variable)) return 0;
  size_t rows = 0, columns = 0;
  if (JsHostGetTableSize(variable, &rows, &columns) != 0) return 0;
  JS::RootedObject table(cx, JS::NewArrayObject(cx, rows));
  if (table == nullptr) return -1;
  JS::RootedObject row(cx);
  JS::RootedValue cell(cx);
  JS::RootedString name(cx);
  JS::RootedId id(cx);
  const auto nameOf = [&](size_t r, size_t c) -> int {
    // 1 with id set, 0 for an empty name, -1 on a script failure.
    const char* data = nullptr;
    size_t length = 0;
    if (JsHostGetCell(variable, r, c, &data, &length) != 0 || length == 0) return 0;
    name = NewString(cx, data, length);
    if (name == nullptr || !JS_StringToId(cx, name, &id)) return -1;
    return 1;
  };
  for (size_t r = 1; r <= rows; ++r) {
    row = JS::NewArrayObject(cx, columns);
    if (row == nullptr) return -1;
    for (size_t c = 1; c <= columns; ++c) {
      const char* data = nullptr;
      size_t length = 0;
      JsHostGetCell(variable, r, c, &data, &length);
      JSString* string = NewString(cx, data, length);
      if (string == nullptr) return -1;
      cell.setString(string);
      if (!JS_DefineElement(cx, row, static_cast<uint32_t>(c - 1), cell, JSPROP_ENUMERATE))
        return -1;
      const int named = nameOf(0, c);
      if (named < 0) return -1;
      if (named > 0 && !JS_DefinePropertyById(cx, row, id, cell, JSPROP_ENUMERATE)) return -1;
    }
    cell.setObject(*row);
    if (!JS_DefineElement(cx, table, static_cast<uint32_t>(r - 1), cell, JSPROP_ENUMERATE))
      return -1;
    const int named = nameOf(r, 0);
    if (named < 0) return -1;
    if (named > 0 && !JS_DefinePropertyById(cx, table, id, cell, JSPROP_ENUMERATE)) return -1;
  }
  out.setObject(*table);
  return 1;
}

// server.getVariable(name [, scope])
bool GetVariable(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Request* request = RequestOfServer(args);
  if (request == nullptr || args.length() < 1) {
    JS_ReportErrorASCII(cx, "server.getVariable needs a name and a running request");
    return false;
  }
  ZoText name, scope;
  if (!ValueToText(cx, args[0], name)) return false;
  const bool scoped = args.length() >= 2 && !args[1].isUndefined();
  if (scoped && !ValueToText(cx, args[1], scope)) return false;
  args.rval().setString(JS_GetEmptyString(cx));
  HeldVariable variable;
  if (Guarded([&] { return JsHostGetVariable(request, name, scoped ? &scope : nullptr, &variable); }) != 0)
    return true;
  JS::RootedValue value(cx);
  const int converted = VariableToValue(cx, variable.get(), &value);
  if (converted < 0) return false;
  if (converted > 0) args.rval().set(value);
  return true;
}

// The table a script's array becomes: R rows (the array's length) and N
// columns (the length of its first element when that is an array, else 1).
// 1 built, 0 a host failure (ignored), -1 a script failure (stop).
int ArrayToTable(JSContext* cx, Request* request, JS::HandleObject array,
                 variable::Variable** table) {
  uint32_t rows = 0;
  if (!JS::GetArrayLength(cx, array, &rows)) return -1;
  uint32_t columns = 1;
  JS::RootedValue element(cx);
  JS::RootedObject rowArray(cx);
  bool isArray = false;
  if (rows > 0) {
    if (!JS_GetElement(cx, array, 0, &element) || !JS::IsArrayObject(cx, element, &isArray))
      return -1;
    if (isArray) {
      rowArray = &element.toObject();
      if (!JS::GetArrayLength(cx, rowArray, &columns)) return -1;
    }
  }
  if (Guarded([&] { return JsHostCreateTableVariable(request, rows, columns, table); }) != 0)
    return 0;
  JS::RootedValue cell(cx);
  ZoText text;
  for (uint32_t r = 0; r < rows; ++r) {
    if (!JS_GetElement(cx, array, r, &element) || !JS::IsArrayObject(cx, element, &isArray))
      return -1;
    if (!isArray) {
      if (!ValueToText(cx, element, text)) return -1;
      if (JsHostSetCell(request, *table, r + 1, 1, text.GetTextEx(), text.GetUsableDataSize()) != 0)
        return 0;
      continue;
    }
    rowArray = &element.toObject();
    for (uint32_t c = 0; c < columns; ++c) {
      if (!JS_GetElement(cx, rowArray, c, &cell) || !ValueToText(cx, cell, text)) return -1;
      if (JsHostSetCell(request, *table, r + 1, c + 1, text.GetTextEx(), text.GetUsableDataSize()) != 0)
        return 0;
    }
  }
  return 1;
}

// server.setVariable(name, value [, scope])
bool SetVariable(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Request* request = RequestOfServer(args);
  if (request == nullptr || args.length() < 2) {
    JS_ReportErrorASCII(cx, "server.setVariable needs a name, a value and a running request");
    return false;
  }
  ZoText name, scope;
  if (!ValueToText(cx, args[0], name)) return false;
  const bool scoped = args.length() >= 3 && !args[2].isUndefined();
  if (scoped && !ValueToText(cx, args[2], scope)) return false;
  args.rval().setString(JS_GetEmptyString(cx));
  bool isArray = false;
  if (!JS::IsArrayObject(cx, args[1], &isArray)) return false;
  HeldVariable variable;
  if (isArray) {
    JS::RootedObject array(cx, &args[1].toObject());
    const int built = ArrayToTable(cx, request, array, &variable);
    if (built < 0) return false;
    if (built == 0) return true;
  } else {
    ZoText text;
    if (!ValueToText(cx, args[1], text)) return false;
    if (Guarded([&] { return JsHostCreateTextVariable(request, &variable); }) != 0 ||
        JsHostSetText(variable.get(), text.GetTextEx(), text.GetUsableDataSize()) != 0)
      return true;
  }
  Guarded([&] { return JsHostSetVariable(request, name, scoped ? &scope : nullptr, variable.get()); });
  return true;
}

}  // namespace

bool JavaScriptInterruptCallback(JSContext* cx) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  if (global == nullptr || !IsUserRoot(global)) return true;
  auto* request = static_cast<Request*>(GetScriptRequest(global));
  if (request == nullptr || JsHostCheckTimedOut(request)) return true;
  if (currentEvaluation != nullptr) currentEvaluation->stoppedByTimeLimit = true;
  return false;
}

int JavaScriptEvaluate(Request* request, JavaScriptContext* context, const ZoText& script,
                       ZoText& output, bool collect, bool* stopped) {
  *stopped = false;
  if (request == nullptr || context == nullptr || !context->global) return kErrScriptNotEvaluated;
  JSContext* cx = context->context;
  if (collect) JS_MaybeGC(cx);
  JS::RootedObject global(cx, *context->global);
  JSAutoRealm realm(cx, global);
  Evaluation evaluation;
  Evaluation* previous = currentEvaluation;
  currentEvaluation = &evaluation;

  JS::RootedObject server(cx, JS_DefineObject(cx, global, "server", &kNativeClass, 0));
  if (server != nullptr) {
    SetScriptRequest(server, request);
    if (!JS_DefineFunction(cx, server, "getVariable", &GetVariable, 2, 0) ||
        !JS_DefineFunction(cx, server, "setVariable", &SetVariable, 3, 0))
      JS_ClearPendingException(cx);
  } else {
    // A script made "server" a property that cannot be replaced.
    JS_ClearPendingException(cx);
  }
  SetScriptRequest(global, request);

  output.Clear();
  bool done = false;
  // A request marked before its script could start stops at once.
  if (JsHostCheckTimedOut(request)) {
    JS::CompileOptions options(cx);
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedValue value(cx);
    done = source.init(cx, script.GetTextEx(), script.GetUsableDataSize(),
                       JS::SourceOwnership::Borrowed) &&
           JS::Evaluate(cx, options, source, &value);
    if (done) {
      JS::RootedString text(cx, JS::ToString(cx, value));
      if (text == nullptr || !StringToText(cx, text, output)) {
        output.Clear();
        RecordPendingException(cx, request);
      }
    } else {
      RecordPendingException(cx, request);
    }
  } else {
    evaluation.stoppedByTimeLimit = true;
  }
  JS_ClearPendingException(cx);

  // Nothing the context keeps may reach the request after this script.
  SetScriptRequest(global, nullptr);
  if (server != nullptr) SetScriptRequest(server, nullptr);
  currentEvaluation = previous;
  *stopped = evaluation.stoppedByTimeLimit;
  return done ? 0 : kErrScriptNotEvaluated;
}

}  // namespace quorvel
