#pragma once
// A request without a connection over a real variable store service, and a
// few small tags standing in for the built-in ones, so that the engine can
// be driven end to end. The tags register under the class names of the
// keyword table in the test program's engine.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/worker.h"
#include "support/request_stand_ins.h"
#include "variable/scope.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/xml_libraries.h"
#include "zml/calc.h"
#include "zml/engine.h"
#include "zml/evaluate_condition.h"
#include "zml/render_variable.h"
#include "zml/substitute.h"
#include "zml/tag.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zmltest {

class EngineApplication : public test::StoreApplication {
public:
  // The settings that the configuration gives by default, and the engine
  // of the stand-in tags (below).
  EngineApplication();
};

// Runs test code inside one served request, so that the request's scope
// keys exist; whatever the code needs to keep it copies out before the
// request is reset.
class EngineRequest : public test::UnconnectedRequest {
public:
  explicit EngineRequest(RequestApplication& application) : UnconnectedRequest(application) {}
  void ProcessRequest() override {
    if (body_) body_(*this);
  }

  void Run(std::function<void(EngineRequest&)> body) {
    body_ = std::move(body);
    server::Worker(*this).ServeOneRequest();
    body_ = nullptr;
  }

  // The page substituted as a template page is, with the errors it left.
  std::string Substitute(const std::string& page, bool htmlCaller = false, bool sql = false) {
    ZoText text(page.c_str(), page.size());
    text.SetEqualTo(page.data(), page.size(), 0);
    quorvel::SubstituteMetaTags(this, text, kWholeText, false, htmlCaller, true, sql);
    return std::string(text.GetTextEx(), text.GetUsableDataSize());
  }

  // Sets a text variable of the request scope.
  void SetVariable(const char* name, const char* value, const char* scope = "request") {
    GetVariableService()->AssignFromText(this, ZoText(name), ZoText(scope), ZoText(value));
  }

private:
  std::function<void(EngineRequest&)> body_;
};

// ---- stand-in tags -----------------------------------------------------------

inline bool ReadArgument(CTagIterator* it, const char* name, int position, ZoText& out,
                         Request* request) {
  if (!it->GetAttribute(name, position, out, true)) return false;
  SubstituteMetaTags(request, out, kWholeText, false, false, false, false);
  return true;
}

// @VAR NAME [SCOPE]: the variable's text; a variable that is no text as its
// reference, or displayed when the render-as-text flag is set.
class TestVarTag : public zml::Tag {
public:
  bool Evaluate(bool, ZoText* out, CTagIterator* it, bool* htmlContext,
                zml::SubstitutionFlags* flags, char*, Request* request) override {
    ZoText name, scope;
    ReadArgument(it, "NAME", 1, name, request);
    ReadArgument(it, "SCOPE", 2, scope, request);
    int kind = 0;
    unsigned scopeId = 0;
    if (request->GetVariableService()->GetVariableText(request, name, scope, *out, &scopeId,
                                                       nullptr, &kind) != 0) {
      out->Clear();
      return true;
    }
    if (kind != variable::kKindText && flags->renderAsText) {
      const ZoText reference(*out);
      RenderVariable(request, *it, reference, ZoText(), *out, htmlContext);
    }
    return true;
  }
};

// @UPPER STR: the substituted value upper-cased.
class TestUpperTag : public zml::Tag {
public:
  bool Evaluate(bool, ZoText* out, CTagIterator* it, bool*, zml::SubstitutionFlags*, char*,
                Request* request) override {
    if (!ReadArgument(it, "STR", 1, *out, request)) return false;
    out->UpperCase();
    return true;
  }
};

// @IF and its relatives, as the control-flow tags will do it (reading the
// block in place).
class TestIfTag : public zml::Tag {
public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                zml::SubstitutionFlags*, char* sqlState, Request* request) override {
    if (valuesOnly) return false;
    ZoText a1, a2;
    if (!EvaluateCondition(request, *it, *out, a1, a2, *htmlContext, sqlState[0] != 0))
      return false;
    *htmlContext = false;
    sqlState[0] = 0;
    return true;
  }
};

// @EXCLUDE ... </@EXCLUDE>: the body, substituted and upper-cased.
class TestBlockTag : public zml::Tag {
public:
  bool Evaluate(bool, ZoText* out, CTagIterator* it, bool*, zml::SubstitutionFlags*, char*,
                Request* request) override {
    if (!it->GetBlockContent(*out)) return false;
    SubstituteMetaTags(request, *out, kWholeText, false, false, false, false);
    out->UpperCase();
    return true;
  }
};

// @THROWERROR: records error -54 and still yields "x".
class TestErrorTag : public zml::Tag {
public:
  bool Evaluate(bool, ZoText* out, CTagIterator*, bool*, zml::SubstitutionFlags*, char*,
                Request* request) override {
    request->AddError(-54, "thrown");
    *out = "x";
    return true;
  }
};

// @ARRAY: an array under a temporary name in request scope.
class TestArrayTag : public zml::Tag {
public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                zml::SubstitutionFlags* flags, char*, Request* request) override {
    ZoText name, key;
    request->MakeTempVariableName(name);
    request->GetScopeKey(SCOPE_REQUEST, key);
    if (!BuildArray(this, valuesOnly, *out, *it, request, name, key, nullptr)) return false;
    if (flags->renderAsText) {
      const ZoText reference(*out);
      RenderVariable(request, *it, reference, ZoText(), *out, htmlContext);
    }
    return true;
  }
};

// @ASSIGN NAME VALUE [SCOPE]: value-building tags build into the target,
// anything else is assigned as text.
class TestAssignTag : public zml::Tag {
public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool*, zml::SubstitutionFlags*,
                char*, Request* request) override {
    if (valuesOnly) return false;
    ZoText name, value, scope;
    ReadArgument(it, "NAME", 1, name, request);
    it->GetAttribute("VALUE", 2, value, true);
    ReadArgument(it, "SCOPE", 3, scope, request);
    CTagIterator valueTag(&value);
    if (valueTag.NextTag() &&
        AssignByTag(this, valuesOnly, *out, valueTag, name, scope, nullptr, request)) {
      out->Clear();
      return true;
    }
    SubstituteMetaTags(request, value, kWholeText, false, false, false, false);
    request->GetVariableService()->AssignFromText(request, name, scope, value);
    out->Clear();
    return true;
  }
};

// @CALC EXPR [PRECISION].
class TestCalcTag : public zml::Tag {
public:
  bool Evaluate(bool, ZoText* out, CTagIterator* it, bool*, zml::SubstitutionFlags*, char*,
                Request* request) override {
    ZoText precision;
    it->GetAttribute("EXPR", 1, *out, true);
    ReadArgument(it, "PRECISION", 2, precision, request);
    FCalc::PrepareExpression(*out);
    SubstituteMetaTags(request, *out, kWholeText, false, false, false, false);
    FCalc calc(request, precision, request->DecimalChar(), request->CurrencyChar(),
               request->ThousandsChar());
    calc.Evaluate(*out);
    return true;
  }
};

// The engine of the stand-in tags; one per test program.
inline zml::Engine& TestTagEngine() {
  static zml::Engine engine;
  static const bool built = [] {
    xml::dom3::InitializeXMLLibraries();
    TagRegistry& tags = engine.Tags();
    tags.RegisterClass("VarTag", [] { return static_cast<zml::Tag*>(new TestVarTag); });
    tags.RegisterClass("FunUpperTag", [] { return static_cast<zml::Tag*>(new TestUpperTag); });
    tags.RegisterClass("IfOrIfEqualOrIfEmptyTag", [] { return static_cast<zml::Tag*>(new TestIfTag); });
    tags.RegisterClass("ExcludeTag", [] { return static_cast<zml::Tag*>(new TestBlockTag); });
    tags.RegisterClass("ThrowErrorTag", [] { return static_cast<zml::Tag*>(new TestErrorTag); });
    tags.RegisterClass("ArrayTag", [] { return static_cast<zml::Tag*>(new TestArrayTag); });
    tags.RegisterClass("AssignTag", [] { return static_cast<zml::Tag*>(new TestAssignTag); });
    tags.RegisterClass("CalculateTag", [] { return static_cast<zml::Tag*>(new TestCalcTag); });
    engine.Build();
    return true;
  }();
  (void)built;
  return engine;
}

// Its requests evaluate through the stand-in tags' engine.
inline EngineApplication::EngineApplication() {
  engine = &TestTagEngine();
  SetSystem("APREFIX", "<table border=\"1\">");
  SetSystem("ASUFFIX", "</table>");
  SetSystem("RPREFIX", "<tr>");
  SetSystem("RSUFFIX", "</tr>");
  SetSystem("CPREFIX", "<td>");
  SetSystem("CSUFFIX", "</td>");
  SetSystem("CDELIM", ",");
  SetSystem("RDELIM", ";");
}

}  // namespace quorvel::zmltest
