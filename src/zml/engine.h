#pragma once
// The tag language engine of a server: it owns the registry of the built-in
// tags, reaches the custom tag sets and serves requests as their
// TemplateEngine. The server builds one at start-up (tag classes register,
// then Build) and hands it to its requests through their RequestApplication.

#include "request/template_engine.h"
#include "zml/tag_registry.h"

namespace quorvel::zml {

class CustomTagSets;

class Engine final : public TemplateEngine {
public:
  // customTags (null: none) outlives the engine.
  explicit Engine(CustomTagSets* customTags = nullptr) : customTags_(customTags) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Tag classes register here before Build.
  TagRegistry& Tags() { return tags_; }
  const TagRegistry& Tags() const { return tags_; }
  // Fills the registry; registration ends here.
  void Build() { tags_.Build(); }
  // The custom tag sets; null when the engine has none.
  CustomTagSets* GetCustomTagSets() const { return customTags_; }

  // The engine that serves the request: its application's, when that is
  // one of these; null otherwise (no built-in tag is found then).
  static const Engine* Of(Request& request);

  void SubstituteTemplate(Request& request, ZoText& text, bool valuesOnly, bool renderAsText) override;
  void SubstitutePass(Request& request, ZoText& text, const MetaTagPassOptions& options) override;
  void Substitute(Request& request, ZoText& text, bool script) override;
  void SubstituteSql(Request& request, ZoText& text, bool backslashes) override;
  int Calculate(Request& request, ZoText& expression) override;

private:
  TagRegistry tags_;
  CustomTagSets* customTags_;
};

}  // namespace quorvel::zml
