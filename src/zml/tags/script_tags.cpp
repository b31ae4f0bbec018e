/*
 * Evaluates the tags that list and reload custom tags and the one that runs JavaScript, along with
 * two that do no work of their own. The custom tag evaluators reach the tag sets through the
 * request's Engine and do nothing with them when there is no engine. ScriptTag prepares its source
 * by substitution, checks the feature switch and leaves the run to the request.
 */
#include "zml/tags/script_tags.h"

#include <vector>

#include "request/request.h"
#include "string/ascii_compare.h"
#include "variable/array.h"
#include "zml/custom_tag_sets.h"
#include "zml/custom_tags.h"
#include "zml/engine.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_EVALUATE(CustomTag) {
  ZoText scope;
  ReadSubstituted(request, it, "SCOPE", 0, scope, valuesOnly);
  // An empty scope selects both kinds. Any other text must be one of the two names, in any case.
  const bool all = IsEmpty(scope);
  const bool system = !all && _stricmp(scope.GetTextEx(), "system") == 0;
  const bool applications = !all && _stricmp(scope.GetTextEx(), "application") == 0;
  if (!all && !system && !applications) {
    request->AddError(kErrNotInScope, nullptr);
    return false;
  }
  std::vector<std::vector<ZoText>> rows;
  const Engine* engine = Engine::Of(*request);
  CustomTagSets* sets = engine != nullptr ? engine->GetCustomTagSets() : nullptr;
  // The sets are walked until At returns null. Index 0 is the system set and later ones belong to
  // applications.
  for (size_t index = 0; sets != nullptr; ++index) {
    CustomTags* tags = sets->At(index);
    if (tags == nullptr) break;
    const bool own = index == 0;
    if (all || (own && system) || (!own && applications)) {
      for (size_t i = 0, n = tags->GetTagCount(); i < n; ++i) {
        const CustomTags::TagDef* tag = tags->GetTagAt(i);
        // The row gets its own text objects, so no tag pointer is used after the set is released.
        rows.push_back({tag->name, tag->package != nullptr ? tag->package->id : ZoText(),
                        ZoText(own ? "System" : "Application")});
      }
    }
    // Each set obtained from At is given back, including one that the scope left out.
    sets->Release(tags);
  }
  // Row 0 holds the titles and is not part of the row count: two tags give a size of 2, with data
  // in rows 1 and 2.
  variable::Array array("", "", nullptr, rows.size(), 3);
  array.SetCell(0, 1, "Tag Name");
  array.SetCell(0, 2, "Package Name");
  array.SetCell(0, 3, "Scope");
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < 3; ++c) array.SetCell(r + 1, c + 1, rows[r][c]);
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(ReloadCustomTagsTag) {
  ZoText scope;
  ReadSubstituted(request, it, "SCOPE", 0, scope, valuesOnly);
  // What the reload reports is recorded on the request; the tag goes away.
  const Engine* engine = Engine::Of(*request);
  if (engine != nullptr && engine->GetCustomTagSets() != nullptr) engine->GetCustomTagSets()->Reload(scope, *request);
  out->Clear();
  return true;
}

QUORVEL_TAG_EVALUATE(ScriptTag) {
  if (valuesOnly) return false;
  out->Clear();
  ZoText script, language;
  ReadAttribute(it, "EXPR", 0, script);
  ReadAttribute(it, "LANGUAGE", 0, language);
  // The block between the tags is used only when EXPR is missing or empty.
  if (IsEmpty(script) && !it->GetBlockContent(script)) return false;
  Substitute(request, language);
  if (!IsEmpty(language) && _stricmp(language.GetTextEx(), "JAVASCRIPT") != 0) {
    request->AddError(kErrScriptLanguage, language.GetTextEx());
    // Succeeds with the cleared output, so only the recorded error remains.
    return true;
  }
  // Tags inside the script are evaluated first, and their results become part of the source that
  // runs.
  Substitute(request, script);
  // Those tags may have raised a flag. An exit stays set, but a break or continue ends here and
  // does not reach a surrounding loop.
  if (request->Actions().GetExitFlag()) {
    it->TruncateAfterCurrentTag();
  } else if (request->Actions().GetBreakFlag()) {
    request->Actions().SetBreakFlag(false);
  } else if (request->Actions().GetContinueFlag()) {
    request->Actions().SetContinueFlag(false);
  }
  ZoText enabled;
  request->GetFeatureSwitch(ZoText("javaScriptSwitch"), enabled);
  // Any value other than "on", an empty one included, counts as off.
  if (_stricmp(enabled.GetTextEx(), "on") != 0) {
    request->AddError(kErrFeatureDisabled, "JavaScript is not available");
    return false;
  }
  // The run records a script's error (-51 with the engine's message); the
  // request's time limit stops it and ends the request. SCOPE names where
  // an engine that keeps contexts per scope keeps this script's globals.
  ZoText scope, result;
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  // Only a return of 0 delivers a result; otherwise the output stays empty.
  if (request->RunJavaScript(script, scope, result) == 0) *out = result;
  return true;
}

QUORVEL_TAG_EVALUATE(JavaTag) {
  // Stays in the text as written.
  return false;
}

QUORVEL_TAG_EVALUATE(DocsTag) {
  if (valuesOnly) return false;
  request->AddError(kErrFeatureDisabled, "<@DOCS> is not available");
  out->Clear();
  return true;
}

void RegisterScriptTags(TagRegistry& registry) {
  registry.RegisterClass("CustomTag", &MakeTag<CustomTag>);
  registry.RegisterClass("ReloadCustomTagsTag", &MakeTag<ReloadCustomTagsTag>);
  registry.RegisterClass("ScriptTag", &MakeTag<ScriptTag>);
  registry.RegisterClass("JavaTag", &MakeTag<JavaTag>);
  registry.RegisterClass("DocsTag", &MakeTag<DocsTag>);
}

}  // namespace quorvel::zml::tags
