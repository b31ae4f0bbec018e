#pragma once
// The request's JavaScript engine as the request sees it. The build links
// one engine: V8 (request/v8/, the default) or SpiderMonkey
// (request/spidermonkey/, QUORVEL_SCRIPT_ENGINE=spidermonkey); each defines
// the request's script operations (RunJavaScript, GetScriptEngine ...).

namespace quorvel {

// A worker's engine state, kept for the life of its request object.
class ScriptEngine {
 public:
  virtual ~ScriptEngine() = default;
  // Stops the script that runs for the request; any thread may call it.
  virtual void Terminate() = 0;
};

// The request's script context where the engine keeps one per request;
// released by the request's reset.
class ScriptContext {
 public:
  virtual ~ScriptContext() = default;
};

}  // namespace quorvel
