#pragma once
// The evaluation of one script in a context, on the context's runtime
// thread, with the "server" object bound to the request.
#include "request/spidermonkey/js_runtime.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

// 0, or -51 when the script cannot be evaluated (its error is recorded on
// the request with class JavaScript). stopped is set when the request's
// time limit stopped the script (-15 is recorded then). collect runs the
// conditional garbage collection first. Only on the context's runtime.
int JavaScriptEvaluate(Request* request, JavaScriptContext* context, const ZoText& script,
                       ZoText& output, bool collect, bool* stopped);

// Installed on every runtime: stops the running script once its request is
// over its time limit.
bool JavaScriptInterruptCallback(JSContext* cx);

}  // namespace quorvel
