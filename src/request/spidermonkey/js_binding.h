#pragma once
// The evaluation of one script in a context, on the context's runtime
// thread, with the "server" object bound to the request.
#include <cstddef>

#include "request/script_text.h"
#include "request/spidermonkey/js_runtime.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

// One evaluation's settings and how it ended.
struct ScriptRun {
  // What page text (the script, variables, the value) is written in.
  PageCharset charset = PageCharset::kLatin1;
  // The bytes the context's global may hold (scriptHeapLimit).
  size_t heapLimit = 0;
  // Runs the conditional garbage collection first.
  bool collect = false;
  // The request's time limit stopped the script (-15 is recorded then).
  bool stopped = false;
  // The script needed more memory than heapLimit, or than the engine had:
  // its context holds what it made and must go.
  bool outOfMemory = false;
};

// Runs the script and then its promise jobs: 0, or -51 when the script
// cannot be evaluated (its error is recorded on the request with class
// JavaScript; one stopped for memory records nothing: the caller does).
// Only on the context's runtime thread.
int JavaScriptEvaluate(Request* request, JavaScriptContext* context, const ZoText& script, ZoText& output,
                       ScriptRun& run);

// Installed on every runtime. The interrupt callback stops the running
// script once its request is over its time limit, or once its global holds
// more than its limit; the collection callback has that measured after
// each collection; the out-of-memory callback marks the running script.
bool JavaScriptInterruptCallback(JSContext* cx);
void JavaScriptCollectionCallback(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data);
void JavaScriptOutOfMemoryCallback(JSContext* cx, void* data);

// A full, shrinking collection: what a script stopped for memory left goes
// back to the system.
void JavaScriptCollectAll(JSContext* cx);

}  // namespace quorvel
