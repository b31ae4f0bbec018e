/*
 * Collects the fenced blocks of the documents and compares the text they show with an actual
 * answer. MarkedExamples takes the files from Documents, splits each into lines, pairs a marker
 * with the fence after it and has Options parse the marker's text; what does not pair goes to
 * problems instead of the result. ShowsText brings both sides to one form through ComparedText
 * before it compares them. No state is kept between calls.
 */
#include "documented_examples.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/file_text.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// name=value pairs, and names alone; a value in double quotes may hold blanks.
std::map<std::string, std::string> Options(const std::string& text) {
  std::map<std::string, std::string> options;
  const std::regex pair(R"(([a-z]+)(=(\"[^\"]*\"|\S+))?)");
  for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
    std::string value = (*it)[3];
    // A name alone leaves the group unmatched and the value empty; untested="no root" gives no
    // root.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    options[(*it)[1]] = value;
  }
  return options;
}

size_t Indent(const std::string& line) {
  const size_t at = line.find_first_not_of(' ');
  return at == std::string::npos ? line.size() : at;
}

bool OpensFence(const std::string& line) { return line.compare(Indent(line), 3, "```") == 0; }

}  // namespace

std::vector<std::string> Documents(const std::string& sourceDir) {
  std::vector<std::string> documents = {"README.md"};
  for (const auto& entry : fs::directory_iterator(sourceDir + "/docs"))
    if (entry.path().extension() == ".md") documents.push_back("docs/" + entry.path().filename().string());
  // Directory order is unspecified; sorting by bytes fixes it and puts README.md before docs/.
  std::sort(documents.begin(), documents.end());
  return documents;
}

std::vector<DocumentedExample> MarkedExamples(const std::string& sourceDir, std::vector<std::string>& problems) {
  std::vector<DocumentedExample> examples;
  const std::regex marker(R"(^\s*<!-- example (.*) -->\s*$)");
  for (const std::string& document : Documents(sourceDir)) {
    std::istringstream in(ReadFile(sourceDir + "/" + document));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto where = [&](size_t index) { return document + ":" + std::to_string(index + 1); };
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch found;
      const bool marked = std::regex_match(lines[i], found, marker);
      if (!marked && !OpensFence(lines[i])) continue;
      size_t at = i;
      if (marked) {
        ++at;
        while (at < lines.size() && lines[at].find_first_not_of(" \t") == std::string::npos) ++at;
        if (at >= lines.size() || !OpensFence(lines[at])) {
          problems.push_back(where(i) + ": no fenced block after the marker");
          continue;
        }
      }
      // A block inside a list item is indented; its lines lose that indent.
      const size_t indent = Indent(lines[at]);
      // The closing fence must match exactly: same indent, nothing after the backticks.
      const std::string fence = std::string(indent, ' ') + "```";
      size_t end = at + 1;
      while (end < lines.size() && lines[end] != fence) ++end;
      if (end >= lines.size()) {
        problems.push_back(where(at) + ": the block does not end");
        // With no closing fence the rest of this document is inside the block; the next document
        // is still read.
        break;
      }
      if (!marked) {
        problems.push_back(where(at) + ": a block without a marker (an example, or example untested=\"why\")");
      } else {
        DocumentedExample example{document, static_cast<int>(i + 1), Options(found[1]), ""};
        // In a block indented by 3, a line with 5 leading spaces keeps 2, and an empty line stays
        // empty.
        for (size_t k = at + 1; k < end; ++k) example.block += lines[k].substr(std::min(indent, Indent(lines[k]))) + "\n";
        examples.push_back(example);
      }
      // The loop's increment then steps past the closing fence, which would otherwise count as an
      // opening one.
      i = end;
    }
  }
  return examples;
}

std::string ComparedText(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // For a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) out += line + "\n";
  }
  return out;
}

bool ShowsText(const DocumentedExample& example, const std::string& shown, const std::string& actual) {
  const std::string compared = ComparedText(shown), served = ComparedText(actual);
  // The compared text ends in a newline, so its last line must end where a served line ends,
  // though its first may begin inside one.
  if (example.Option("match") == "part") return served.find(compared) != std::string::npos;
  return served == compared;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `from` within `to` is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace quorvel::test
