#pragma once
// A tag language engine with every built-in tag, as the server builds it.
#include <memory>

#include "xml/dom3/xml_libraries.h"
#include "zml/engine.h"
#include "zml/tags/built_in_tags.h"

namespace quorvel::test {

// customTags (null: none) outlives the engine.
inline std::unique_ptr<zml::Engine> MakeTagEngine(zml::CustomTagSets* customTags = nullptr) {
  xml::dom3::InitializeXMLLibraries();
  auto engine = std::make_unique<zml::Engine>(customTags);
  zml::tags::RegisterBuiltInTags(engine->Tags());
  engine->Build();
  return engine;
}

}  // namespace quorvel::test
