/*
 * Lets the framework's code run against plain maps and lists. A FakeLink installs itself as the
 * request link, and calls reach it with an opaque Request that FakeRequest::of turns back into the
 * test's own record. For substitution and calculation it builds a short-lived FakeEngine over that
 * record, so what tags assign or report outlives the engine. Loaded application files are kept in
 * the link and shared between requests. The link must exist before framework code calls for it,
 * and handles must come from FakeRequest::handle.
 */
#pragma once
// A stand-in for the request and the tag engine while the action framework
// is tested on its own: an error list, variables by scope and name, a small
// metatag evaluator (VAR, ASSIGN, SQ, DQ, CALC, INCLUDE) and a calculator of
// integer arithmetic and comparisons. Application files come from one folder.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/data_file.h"
#include "zaf/action_file.h"
#include "zaf/request_link.h"

namespace quorvel::zaf::testing {

struct FakeRequest {
  std::vector<std::pair<int, std::string>> errors;
  std::map<std::string, std::string> variables;  // "scope|name", lower case
  std::map<std::string, std::string> switches;
  std::vector<std::string> debugLines;
  std::vector<std::string> includes;
  int debugLevel = 0;

  // The result is this object's address under another type. It may be passed around and given back
  // to of(), but never used as a real Request, since there is none behind it.
  Request* handle() { return reinterpret_cast<Request*>(this); }
  static FakeRequest& of(Request& request) { return *reinterpret_cast<FakeRequest*>(&request); }

  bool HasError(int code) const {
    for (const auto& error : errors) {
      if (error.first == code) return true;
    }
    return false;
  }
  // Gives the detail of the first error with this code. An absent error and one without detail
  // both give "", so use HasError to tell them apart.
  std::string ErrorDetail(int code) const {
    for (const auto& error : errors) {
      if (error.first == code) return error.second;
    }
    return "";
  }
  // An empty scope means local, and case is ignored in both parts: "" and "Limit" give
  // "local|limit". The cast to unsigned char is needed because tolower is undefined for negative
  // values.
  static std::string Key(const std::string& scope, const std::string& name) {
    std::string key = (scope.empty() ? std::string("local") : scope) + "|" + name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
  }
  // An unknown variable reads as "", the same as one that was set to empty text.
  std::string Get(const std::string& name, const std::string& scope = "local") const {
    auto found = variables.find(Key(scope, name));
    return found == variables.end() ? "" : found->second;
  }
  void Set(const std::string& name, const std::string& value, const std::string& scope = "local") {
    variables[Key(scope, name)] = value;
  }
};

// The small tag language of the tests.
class FakeEngine {
 public:
  explicit FakeEngine(FakeRequest& request) : fRequest(request) {}

  // Copies plain text and replaces each tag by its value. The value is not scanned again at this
  // level. EvaluateTag moves end past at least the "<@", so the loop always advances.
  std::string Substitute(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (text.compare(i, 2, "<@") == 0) {
        size_t end = i;
        out += EvaluateTag(text, i, end);
        i = end;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  // 0 and the value, or -1 and "0" after recording -24.
  int Calculate(std::string& expression) {
    // Tags must be replaced before the parser fields are set, because a nested CALC runs Calculate
    // on this same engine and overwrites them. With n at 4, "<@VAR n> + 1" becomes "4 + 1" and
    // gives 5.
    expression = Substitute(expression);
    fExpression = expression;
    fPosition = 0;
    fFailed = false;
    const long value = Comparison();
    Blanks();
    // Text left after a complete expression is a failure too: "1 + 2 x" stops at the x.
    if (fFailed || fPosition != fExpression.size()) {
      expression = "0";
      fRequest.errors.emplace_back(-24, "");
      return -1;
    }
    expression = std::to_string(value);
    return 0;
  }

 private:
  struct Attribute {
    std::string name;
    std::string value;
  };

  // Reads a value up to a blank or '>' (or its closing quote), with nested
  // tags kept whole.
  static std::string ReadValue(const std::string& text, size_t& i) {
    std::string value;
    const char quote = text[i] == '\'' || text[i] == '"' ? text[i] : 0;
    if (quote) ++i;
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (text.compare(i, 2, "<@") == 0) ++depth;
      // A value ends only outside nested tags: a quoted one at its own quote, an unquoted one at a
      // blank or '>'. In "<@VAR NAME="n"> + 1" the inner quotes are met at depth 1, so they are
      // kept and the value runs on to the last quote.
      if (depth == 0 && (quote ? c == quote : (c == ' ' || c == '>'))) break;
      if (c == '>' && depth > 0) --depth;
      value += c;
      ++i;
    }
    if (quote && i < text.size()) ++i;
    return value;
  }

  // Evaluates the tag whose "<@" is at start and sets end one past its '>', or to the end of the
  // text if the tag is never closed. Names are put in upper case, so tags and attribute names
  // match in any case.
  std::string EvaluateTag(const std::string& text, size_t start, size_t& end) {
    size_t i = start + 2;
    std::string name;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) name += static_cast<char>(std::toupper(text[i++]));
    std::vector<Attribute> attributes;
    while (i < text.size() && text[i] != '>') {
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      Attribute attribute;
      // Looks ahead for letters directly followed by '='. If they are not there, i has not moved
      // and the same text is read as a value without a name.
      size_t equals = i;
      while (equals < text.size() && std::isalpha(static_cast<unsigned char>(text[equals]))) ++equals;
      if (equals > i && equals < text.size() && text[equals] == '=') {
        attribute.name = text.substr(i, equals - i);
        for (char& c : attribute.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        i = equals + 1;
      }
      // Nested tags are evaluated here, before the outer tag does its own work.
      attribute.value = Substitute(ReadValue(text, i));
      attributes.push_back(attribute);
    }
    end = i < text.size() ? i + 1 : i;

    // Looks for the attribute by name first, then by position among the unnamed ones. In "<@ASSIGN
    // x 5>" x is at position 0 and 5 at position 1.
    auto named = [&](const char* key, size_t position) -> std::string {
      for (const auto& a : attributes) {
        if (a.name == key) return a.value;
      }
      size_t seen = 0;
      for (const auto& a : attributes) {
        if (a.name.empty() && seen++ == position) return a.value;
      }
      return "";
    };
    if (name == "SQ") return "'";
    if (name == "DQ") return "\"";
    // Position 99 is out of reach in practice, so the scope has to be given by name.
    if (name == "VAR") return fRequest.Get(named("NAME", 0), named("SCOPE", 99).empty() ? "local" : named("SCOPE", 99));
    if (name == "ASSIGN") {
      const std::string variable = named("NAME", 0);
      if (variable.empty()) {
        fRequest.errors.emplace_back(-10, "");
        return "";
      }
      const std::string scope = named("SCOPE", 99);
      fRequest.Set(variable, named("VALUE", 1), scope.empty() ? "local" : scope);
      return "";
    }
    if (name == "CALC") {
      std::string expression = named("EXPR", 0);
      // The result code is not needed: on failure the expression already holds "0" and the error
      // is recorded.
      Calculate(expression);
      return expression;
    }
    if (name == "INCLUDE") {
      // The page is not read; its name is recorded and shown in the output, so a test can check
      // either.
      fRequest.includes.push_back(named("", 0));
      return "[page " + named("", 0) + "]";
    }
    if (name == "APPFILEPATH") return "/app/";
    // An unknown tag leaves its name in brackets, so "<@FOO>" shows up as "[FOO]".
    return "[" + name + "]";
  }

  void Blanks() {
    while (fPosition < fExpression.size() && fExpression[fPosition] == ' ') ++fPosition;
  }
  // Skips blanks and then takes the operator if it comes next. On failure the blanks stay skipped
  // but nothing else is consumed, so callers can try one operator after another.
  bool Take(const char* op) {
    Blanks();
    if (fExpression.compare(fPosition, std::strlen(op), op) != 0) return false;
    fPosition += std::strlen(op);
    return true;
  }
  // The lowest level of the grammar, giving 1 or 0 for a comparison. Two-character operators are
  // tried first, since "<" would otherwise match the start of "<=" and leave the "=" behind. One
  // comparison is read per level, so "1 < 2 < 3" fails on the rest.
  long Comparison() {
    const long left = Sum();
    if (Take("<=")) return left <= Sum();
    if (Take(">=")) return left >= Sum();
    if (Take("<>") || Take("!=")) return left != Sum();
    if (Take("==") || Take("=")) return left == Sum();
    if (Take("<")) return left < Sum();
    if (Take(">")) return left > Sum();
    return left;
  }
  // Works from left to right: 10 - 3 - 2 is 7 - 2 = 5. Products are read as operands, so * and /
  // bind tighter.
  long Sum() {
    long value = Product();
    for (;;) {
      if (Take("+")) {
        value += Product();
      } else if (Take("-")) {
        value -= Product();
      } else {
        return value;
      }
    }
  }
  long Product() {
    long value = Number();
    for (;;) {
      if (Take("*")) {
        value *= Number();
      } else if (Take("/")) {
        const long divisor = Number();
        // Division is on integers, so 7 / 2 gives 3. A zero divisor sets the failure flag instead
        // of dividing, and Calculate turns that into its error.
        if (divisor == 0) {
          fFailed = true;
          return 0;
        }
        value /= divisor;
      } else {
        return value;
      }
    }
  }
  long Number() {
    Blanks();
    if (Take("(")) {
      // Brackets start again at the top level, so a comparison can be an operand: (2 > 1) + 1
      // gives 2.
      const long value = Comparison();
      if (!Take(")")) fFailed = true;
      return value;
    }
    const size_t begin = fPosition;
    if (fPosition < fExpression.size() && fExpression[fPosition] == '-') ++fPosition;
    while (fPosition < fExpression.size() && std::isdigit(static_cast<unsigned char>(fExpression[fPosition]))) {
      ++fPosition;
    }
    // No digits at all, or a minus sign alone, is not a number.
    if (fPosition == begin || (fPosition == begin + 1 && fExpression[begin] == '-')) {
      fFailed = true;
      return 0;
    }
    return std::strtol(fExpression.c_str() + begin, nullptr, 10);
  }

  FakeRequest& fRequest;
  std::string fExpression;
  size_t fPosition = 0;
  bool fFailed = false;
};

// Opens a file of the disk as the resource cache does.
inline std::unique_ptr<system::DataFile> OpenDataFile(const std::string& path) {
  auto file = std::make_unique<system::DataFile>();
  if (file->Open(path.c_str(), system::DataFile::kReadWhole) != 0) return nullptr;
  file->SetPath(path.c_str());
  return file;
}

// A file object over text, named path (whose extension matters).
inline std::unique_ptr<system::DataFile> MemoryDataFile(const std::string& path, const std::string& text) {
  // The extra byte means that empty text still asks for a block of one byte. The length passed to
  // DataFile leaves it out, and the block is not freed here.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(block, text.data(), text.size());
  auto file = std::make_unique<system::DataFile>(block, text.size());
  file->SetPath(path.c_str());
  return file;
}

// Constructing one makes it the framework's link and destroying it sets the link to null, so tests
// should keep one alive at a time. Copying is deleted because the registered address is that of
// this very object.
class FakeLink : public RequestLink {
 public:
  FakeLink() { SetRequestLink(this); }
  ~FakeLink() override { SetRequestLink(nullptr); }
  FakeLink(const FakeLink&) = delete;
  FakeLink& operator=(const FakeLink&) = delete;

  void AddError(Request& request, int code, const char* detail) override {
    FakeRequest::of(request).errors.emplace_back(code, detail ? detail : "");
  }
  size_t GetErrorCount(Request& request) override { return FakeRequest::of(request).errors.size(); }
  // Keys are counted from 1, so the first is KEY00000001 and a test can predict them.
  void GenerateUniqueKey(ZoText& out) override { out.Format("KEY%08u", ++keys); }
  void SubstituteMetaTags(Request& request, ZoText& text, bool script) override {
    // The script flag is merely counted; the substitution is the same either way.
    if (script) ++scriptSubstitutions;
    FakeEngine engine(FakeRequest::of(request));
    text = engine.Substitute(text.GetTextEx()).c_str();
  }
  int Calculate(Request& request, ZoText& expression) override {
    FakeEngine engine(FakeRequest::of(request));
    std::string text = expression.GetTextEx();
    const int result = engine.Calculate(text);
    // The caller's text is replaced in both outcomes, by the number or by "0".
    expression = text.c_str();
    return result;
  }
  int GetVariableText(Request& request, const ZoText& name, const ZoText& scope, ZoText& out) override {
    FakeRequest& fake = FakeRequest::of(request);
    auto found = fake.variables.find(FakeRequest::Key(scope.GetTextEx(), name.GetTextEx()));
    // Unlike FakeRequest::Get, this tells an unset variable, -2 with out untouched, from an empty
    // one, 0 with "".
    if (found == fake.variables.end()) return -2;
    out = found->second.c_str();
    return 0;
  }
  int AssignFromText(Request& request, const ZoText& name, const ZoText& scope, const ZoText& text) override {
    FakeRequest& fake = FakeRequest::of(request);
    if (name.GetUsableDataSize() == 0) {
      fake.errors.emplace_back(-10, "");
      return -10;
    }
    fake.Set(name.GetTextEx(), text.GetTextEx(), scope.GetTextEx());
    return 0;
  }
  int GetDebugLevel(Request& request) override { return FakeRequest::of(request).debugLevel; }
  void WriteDebugLog(Request& request, const ZoText& line) override {
    FakeRequest::of(request).debugLines.emplace_back(line.GetTextEx());
  }
  void GetFeatureSwitch(Request& request, const ZoText& name, ZoText& out) override {
    FakeRequest& fake = FakeRequest::of(request);
    // Switch names are matched exactly, with no change of case, and a switch that is not set gives
    // "".
    auto found = fake.switches.find(name.GetTextEx());
    out = found == fake.switches.end() ? "" : found->second.c_str();
  }
  std::shared_ptr<ActionFile> GetApplicationFile(Request* request, const ZoText& path, ZoText& resolved) override {
    const std::string full = (std::filesystem::path(folder) / path.GetTextEx()).string();
    // Files are kept by their full path, so a second call returns the same object and does not
    // look at the disk again.
    auto cached = files.find(full);
    if (cached != files.end()) {
      resolved = full.c_str();
      return cached->second;
    }
    std::unique_ptr<system::DataFile> data = OpenDataFile(full);
    // A file that cannot be opened gives null without recording an error and leaves resolved as it
    // was.
    if (!data) return nullptr;
    auto file = std::make_shared<ActionFile>(ActionFile::kNotRead);
    const int result = file->Load(data.get(), request, true, true);
    // This one result still counts as loaded: the file is kept and returned without a tree. Other
    // failures are recorded if there is a request, and are not kept, so the next call tries again.
    if (result == -510) {
      file->SetActionTree(nullptr);
    } else if (result != 0) {
      if (request) AddError(*request, result, nullptr);
      return nullptr;
    }
    resolved = full.c_str();
    files[full] = file;
    return file;
  }
  bool HasApplication() override { return hasApplication; }

  std::string folder;
  std::map<std::string, std::shared_ptr<ActionFile>> files;
  unsigned keys = 0;
  unsigned scriptSubstitutions = 0;
  bool hasApplication = true;
};

}  // namespace quorvel::zaf::testing
