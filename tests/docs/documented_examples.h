#pragma once
// The marked examples of README.md and docs/*.md (docs/testing.md says how
// to mark one). Every fenced block of the documents carries a marker: the
// kind of example names the test that runs it, and a block that cannot run
// here says why.
#include <map>
#include <string>
#include <vector>

namespace quorvel::test {

struct DocumentedExample {
  std::string document;  // docs/x.md
  int line = 0;          // of the marker
  std::map<std::string, std::string> options;
  std::string block;
  std::string Where() const { return document + ":" + std::to_string(line); }
  bool Has(const std::string& option) const { return options.count(option) > 0; }
  // Empty when the marker does not give it.
  std::string Option(const std::string& option) const {
    const auto found = options.find(option);
    return found == options.end() ? "" : found->second;
  }
};

// README.md and docs/*.md, relative to the source tree, in order.
std::vector<std::string> Documents(const std::string& sourceDir);

// Every marked example, in order. A marker without its block and a fenced
// block without a marker are problems.
std::vector<DocumentedExample> MarkedExamples(const std::string& sourceDir, std::vector<std::string>& problems);

// The text without lines of white space only and white space at line ends,
// as the documents' examples are compared.
std::string ComparedText(const std::string& text);

// Whether the shown text is the actual one as compared (or a piece of it,
// with match=part).
bool ShowsText(const DocumentedExample& example, const std::string& shown, const std::string& actual);

// The text with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace quorvel::test
