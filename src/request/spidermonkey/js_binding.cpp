#include "request/spidermonkey/js_binding.h"

#include <malloc.h>

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CallArgs.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/MemoryMetrics.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/String.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "request/request.h"
#include "request/request_error.h"
#include "request/request_error_codes.h"
#include "request/script_text.h"
#include "request/spidermonkey/js_host.h"
#include "system/exceptions.h"
#include "variable/variable.h"

namespace quorvel {

namespace {

const JSClass kNativeClass = {"Native", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// The evaluation running on this thread, as the callbacks see it.
struct Evaluation {
  ScriptRun* run = nullptr;
  JSObject* global = nullptr;  // rooted by the evaluation
  // A collection ended: the global's memory is measured at the next interrupt.
  bool measureDue = false;
  // The runtime's footprint at the last measure.
  size_t footprintMark = 0;
};
thread_local Evaluation* currentEvaluation = nullptr;

PageCharset CurrentCharset() {
  return currentEvaluation != nullptr ? currentEvaluation->run->charset : PageCharset::kLatin1;
}

size_t MallocSize(const void* pointer) { return malloc_usable_size(const_cast<void*>(pointer)); }

// A cheap sum that grows with whatever a script allocates: the runtime's
// collected heap and the process's allocations (other threads' too).
size_t Footprint(JSContext* cx) {
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd + JS_GetGCParameter(cx, JSGC_BYTES);
}

// What the global's zone holds: its cells and the memory they own. Each
// global has a zone of its own.
size_t HeldBytes(JSContext* cx, JS::HandleObject global) {
  JS::TabSizes sizes;
  if (!JS::AddSizeOfTab(cx, global, &MallocSize, nullptr, &sizes)) return 0;
  return sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_;
}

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

// A string as page text; false with an exception pending on failure.
bool StringToText(JSContext* cx, JS::HandleString string, ZoText& out) {
  out.Clear();
  std::u16string units(JS_GetStringLength(string), u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), units.size()), string)) return false;
  Utf16ToPageText(units.data(), units.size(), CurrentCharset(), out);
  return true;
}

// The string value of any value; false when the conversion fails (a script
// exception, or the script was stopped).
bool ValueToText(JSContext* cx, JS::HandleValue value, ZoText& out) {
  JS::RootedString string(cx, JS::ToString(cx, value));
  return string != nullptr && StringToText(cx, string, out);
}

// A string of page text.
JSString* NewString(JSContext* cx, const char* data, size_t length) {
  const std::u16string units = PageTextToUtf16(data, length, CurrentCharset());
  return JS_NewUCStringCopyN(cx, units.data(), units.size());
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
  // The engine's message is UTF-8; the error page is page text.
  const char* utf8 = report.toStringResult().c_str();
  ZoText message;
  if (utf8 != nullptr) {
    const std::u16string units = PageTextToUtf16(utf8, std::strlen(utf8), PageCharset::kUtf8);
    Utf16ToPageText(units.data(), units.size(), CurrentCharset(), message);
  }
  ZoText detail;
  if (const JSErrorReport* found = report.report()) {
    if (found->linebuf() != nullptr && found->linebufLength() > 0) {
      Utf16ToPageText(found->linebuf(), found->linebufLength(), CurrentCharset(), detail);
    } else if (found->lineno > 0) {
      detail.Format("line %u", found->lineno);
    }
  }
  request->AddError(kErrorClassJavaScript, 0, 0, message.GetTextEx(),
                    detail.GetUsableDataSize() == 0 ? nullptr : detail.GetTextEx());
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
  if (request != nullptr && !JsHostCheckTimedOut(request)) {
    if (currentEvaluation != nullptr) currentEvaluation->run->stopped = true;
    return false;
  }
  Evaluation* evaluation = currentEvaluation;
  if (evaluation == nullptr) return true;
  JS::RootedObject measured(cx, evaluation->global);
  // A collection of the global's zone moves what is still young where the
  // measure sees it, and drops what earlier scripts left.
  const auto collectZone = [&] {
    JS::PrepareZoneForGC(cx, JS::GetObjectZone(measured));
    JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
  };
  // Memory that grew without a collection (the elements of one array, say)
  // shows in the footprint.
  bool collected = false;
  if (Footprint(cx) > evaluation->footprintMark + evaluation->run->heapLimit / 4) {
    collectZone();
    collected = true;
    evaluation->measureDue = true;
  }
  if (evaluation->measureDue) {
    evaluation->measureDue = false;
    size_t held = HeldBytes(cx, measured);
    if (held > evaluation->run->heapLimit && !collected) {
      // A collection of other zones left this one's garbage.
      collectZone();
      held = HeldBytes(cx, measured);
    }
    // The collections above asked for a measure: this was it.
    evaluation->measureDue = false;
    evaluation->footprintMark = Footprint(cx);
    if (held > evaluation->run->heapLimit) {
      evaluation->run->outOfMemory = true;
      return false;
    }
  }
  return true;
}

void JavaScriptCollectionCallback(JSContext* cx, JSGCStatus status, JS::GCReason /*reason*/, void* /*data*/) {
  // Nothing can be measured while the collection runs.
  if (status != JSGC_END || currentEvaluation == nullptr) return;
  currentEvaluation->measureDue = true;
  JS_RequestInterruptCallback(cx);
}

void JavaScriptOutOfMemoryCallback(JSContext* /*cx*/, void* /*data*/) {
  if (currentEvaluation != nullptr) currentEvaluation->run->outOfMemory = true;
}

void JavaScriptCollectAll(JSContext* cx) {
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
}

int JavaScriptEvaluate(Request* request, JavaScriptContext* context, const ZoText& script, ZoText& output,
                       ScriptRun& run) {
  run.stopped = false;
  run.outOfMemory = false;
  if (request == nullptr || context == nullptr || !context->global) return kErrScriptNotEvaluated;
  JSContext* cx = context->context;
  // The engine's own bound on the heap of all the runtime's contexts.
  const uint64_t engineLimit = uint64_t{4} * run.heapLimit;
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, engineLimit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(engineLimit));
  if (run.collect) JS_MaybeGC(cx);
  JS::RootedObject global(cx, *context->global);
  JSAutoRealm realm(cx, global);
  Evaluation evaluation;
  evaluation.run = &run;
  evaluation.global = global.get();
  evaluation.footprintMark = Footprint(cx);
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
    const std::u16string text = PageTextToUtf16(script.GetTextEx(), script.GetUsableDataSize(), run.charset);
    JS::SourceText<char16_t> source;
    JS::RootedValue value(cx);
    done = source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed) &&
           JS::Evaluate(cx, options, source, &value);
    if (done) {
      JS::RootedString string(cx, JS::ToString(cx, value));
      if (string == nullptr || !StringToText(cx, string, output)) {
        output.Clear();
        done = false;
      }
    }
    if (!done && !run.outOfMemory) RecordPendingException(cx, request);
    // The jobs of the promises the script made run now, within the request
    // and its time limit; a job stopped ends them all.
    ScriptJobQueue* jobs = ScriptJobQueue::Of(cx);
    JS::RootedObject job(cx);
    JS::RootedValue ignored(cx);
    while (jobs != nullptr && !run.stopped && !run.outOfMemory && jobs->TakeNext(&job)) {
      JSAutoRealm jobRealm(cx, job);
      if (JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) continue;
      if (run.outOfMemory || !RecordPendingException(cx, request)) break;
      done = false;
    }
    if (jobs != nullptr) jobs->Clear();
  } else {
    run.stopped = true;
  }
  JS_ClearPendingException(cx);
  if (run.outOfMemory) {
    done = false;
    output.Clear();
  }

  // Nothing the context keeps may reach the request after this script.
  SetScriptRequest(global, nullptr);
  if (server != nullptr) SetScriptRequest(server, nullptr);
  currentEvaluation = previous;
  return done ? 0 : kErrScriptNotEvaluated;
}

}  // namespace quorvel
