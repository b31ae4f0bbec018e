/*
 * Lets a test drive the action framework through one Harness, which ties an application, a tag
 * evaluator and a folder of files together and hands out requests bound to them. Action text
 * passes through FakeEngine::Substitute, which evaluates tags recursively and reads or writes the
 * request's variables. File lookups go through FolderFiles::Provide to one cache shared by the
 * whole process. Constructing a Harness resets that cache, so the one made last decides the folder
 * for every Harness still using it.
 */
#pragma once
// The action framework on a real request and variable store, with a small
// stand-in for the tag engine (VAR, ASSIGN, SQ, DQ, CALC, INCLUDE,
// APPFILEPATH and a calculator of integer arithmetic and comparisons), and
// application files read from one folder.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/provided_files.h"
#include "support/request_stand_ins.h"
#include "system/data_file.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"
#include "zaf/action_file.h"
#include "zaf/execution_stack.h"
#include "zaf/file_provider.h"
#include "zaf/request_access.h"
#include "request/template_engine.h"

namespace quorvel::zaf::testing {

class ZafApplication : public test::StoreApplication {
 public:
  // Built from pointer and size, so the line needs no terminating zero.
  void WriteLog(const ZoData& line, bool) override { log.emplace_back(line.GetData(), line.GetDataSize()); }

  std::vector<std::string> log;
};

// A request without a connection whose request scope has a key of its own.
class ZafRequest : public test::WithActionRun<test::UnconnectedRequest> {
 public:
  static constexpr const char* kRequestKey = "__req_zaf";

  explicit ZafRequest(RequestApplication& application) : WithActionRun(application) {}
  // Must stay the inverse of ScopeIdOfKey: the request scope maps to kRequestKey and back, and
  // other scopes go to the base class in both directions.
  void GetScopeKey(unsigned scopeId, ZoText& key) override {
    if (scopeId == SCOPE_REQUEST) {
      key = kRequestKey;
    } else {
      Request::GetScopeKey(scopeId, key);
    }
  }
  int ScopeIdOfKey(const ZoText& key) override {
    return key == kRequestKey ? static_cast<int>(SCOPE_REQUEST) : Request::ScopeIdOfKey(key);
  }

  ExecutionStack& Stack() { return ActionLoop().GetActionStack(); }
  std::string Get(const std::string& name, const std::string& scope = "request") {
    ZoText value;
    ReadVariableText(this, name.c_str(), scope.c_str(), value);
    return value.GetTextEx();
  }
  void Set(const std::string& name, const std::string& value, const std::string& scope = "request") {
    AssignVariableText(this, name.c_str(), scope.c_str(), value.c_str());
  }
  // Code and detail of every error recorded.
  std::vector<std::pair<int, std::string>> Errors() const {
    std::vector<std::pair<int, std::string>> errors;
    // number1 holds the error code and message2 its detail.
    for (size_t i = 0; i < GetErrorCount(); ++i) errors.emplace_back(GetError(i)->number1, GetError(i)->message2.GetTextEx());
    return errors;
  }
  bool HasError(int code) const {
    for (int seen : ErrorCodes()) {
      if (seen == code) return true;
    }
    return false;
  }
  // The detail recorded with the first error of that code.
  std::string Detail(int code) const {
    for (size_t i = 0; i < GetErrorCount(); ++i) {
      if (GetError(i)->number1 == code) return GetError(i)->message2.GetTextEx();
    }
    return "";
  }
};

// The small tag language of the tests.
class FakeEngine : public TemplateEngine {
 public:
  // The request's own templates and passes are left as they are.
  void SubstituteTemplate(Request&, ZoText&, bool, bool) override {}
  void SubstitutePass(Request&, ZoText&, const MetaTagPassOptions&) override {}
  void Substitute(Request& request, ZoText& text, bool script) override {
    // Counts only the calls made with script set; SubstituteSql passes false and so leaves the
    // counter alone.
    if (script) ++scriptSubstitutions;
    text = Substitute(request, text.GetTextEx()).c_str();
  }
  void SubstituteSql(Request& request, ZoText& text, bool) override { Substitute(request, text, false); }
  int Calculate(Request& request, ZoText& expression) override {
    std::string text = expression.GetTextEx();
    const int result = Calculate(request, text);
    expression = text.c_str();
    return result;
  }

  // Makes one pass from left to right. The result of a tag is appended and not scanned again, so
  // tag text held in a variable comes out as plain text.
  std::string Substitute(Request& request, const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (text.compare(i, 2, "<@") == 0) {
        // i is passed twice: by value as the start of the tag, and by reference to receive the
        // index at which scanning goes on.
        out += EvaluateTag(request, text, i, i);
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  // 0 and the value, or -24 and "0" after recording -24.
  int Calculate(Request& request, std::string& expression) {
    // Substitution has to finish before the position and flag are reset, because a CALC tag inside
    // the expression runs this same method on the same three fields.
    fExpression = Substitute(request, expression);
    fPosition = 0;
    fFailed = false;
    const long value = Comparison();
    Blanks();
    // Text left over counts as failure too: "1 2" parses 1, stops at the 2 and gives -24.
    if (fFailed || fPosition != fExpression.size()) {
      expression = "0";
      RecordError(&request, -24);
      return -24;
    }
    expression = std::to_string(value);
    return 0;
  }

  unsigned scriptSubstitutions = 0;
  std::vector<std::string> includes;

 private:
  struct Attribute {
    std::string name;
    std::string value;
  };

  // A value up to a blank or '>' (or its closing quote), nested tags whole.
  static std::string ReadValue(const std::string& text, size_t& i) {
    std::string value;
    // 0 means unquoted. i may equal the text's length when nothing follows the '='; indexing there
    // yields a zero character and the value is empty.
    const char quote = text[i] == '\'' || text[i] == '"' ? text[i] : 0;
    if (quote) ++i;
    // Counts open tags, so blanks, quotes and '>' inside a nested tag do not end the value. In
    // EXPR=<@VAR i>+1> the first '>' brings depth back to 0 and the second ends the value, giving
    // <@VAR i>+1.
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (text.compare(i, 2, "<@") == 0) ++depth;
      // Tested before depth is lowered, so the '>' that closes a nested tag is still copied into
      // the value.
      if (depth == 0 && (quote ? c == quote : (c == ' ' || c == '>'))) break;
      if (c == '>' && depth > 0) --depth;
      value += c;
      ++i;
    }
    // Skips the closing quote; a value whose quote is never closed runs to the end of the text.
    if (quote && i < text.size()) ++i;
    return value;
  }

  // Expects start at the "<@" and sets end just past the closing '>', or to the text's length if
  // the tag is not closed. Tag and attribute names are made upper case, so their case does not
  // matter.
  std::string EvaluateTag(Request& request, const std::string& text, size_t start, size_t& end) {
    size_t i = start + 2;
    std::string name;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    }
    std::vector<Attribute> attributes;
    while (i < text.size() && text[i] != '>') {
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      Attribute attribute;
      // A run of letters is an attribute name only when '=' follows at once. Otherwise i has not
      // moved and the same letters are read as an unnamed value: "x SCOPE=local" gives an unnamed
      // x and a SCOPE.
      size_t equals = i;
      while (equals < text.size() && std::isalpha(static_cast<unsigned char>(text[equals]))) ++equals;
      if (equals > i && equals < text.size() && text[equals] == '=') {
        attribute.name = text.substr(i, equals - i);
        for (char& c : attribute.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        i = equals + 1;
      }
      // Nested tags are evaluated here, before the outer tag acts, so inner assignments take
      // effect first.
      attribute.value = Substitute(request, ReadValue(text, i));
      attributes.push_back(attribute);
    }
    end = i < text.size() ? i + 1 : i;

    // Looks for the name first, then for the unnamed value at that position, counting unnamed ones
    // only. In <@ASSIGN x 5> NAME finds x at 0 and VALUE finds 5 at 1; in <@ASSIGN NAME=x 5> the 5
    // is at position 0, so VALUE is empty. Position 99 for SCOPE means in practice that a scope
    // has to be named.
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
    if (name == "VAR") {
      ZoText value;
      ReadVariableText(&request, named("NAME", 0).c_str(), named("SCOPE", 99).c_str(), value);
      return value.GetTextEx();
    }
    if (name == "ASSIGN") {
      AssignVariableText(&request, named("NAME", 0).c_str(), named("SCOPE", 99).c_str(), named("VALUE", 1).c_str());
      return "";
    }
    if (name == "CALC") {
      std::string expression = named("EXPR", 0);
      // The value was substituted once as an attribute and is substituted again in Calculate. On
      // failure the tag yields "0" and the error is on the request.
      Calculate(request, expression);
      return expression;
    }
    if (name == "INCLUDE") {
      includes.push_back(named("", 0));
      // The page is not read: its path is recorded in includes and a marker takes its place in the
      // output.
      return "[page " + named("", 0) + "]";
    }
    if (name == "APPFILEPATH") return "/app/";
    // An unknown tag leaves its name in brackets, which makes it visible in the compared output.
    return "[" + name + "]";
  }

  void Blanks() {
    while (fPosition < fExpression.size() && fExpression[fPosition] == ' ') ++fPosition;
  }
  bool Take(const char* op) {
    Blanks();
    // fPosition may equal the length, which compare accepts; the remainder is then empty and no
    // operator matches.
    if (fExpression.compare(fPosition, std::strlen(op), op) != 0) return false;
    fPosition += std::strlen(op);
    return true;
  }
  // Longer operators are tried before their prefixes: if "<" came first, "1<=2" would leave "=2",
  // which is no number. One comparison is read per level, so "1<2<3" leaves "<3" and fails, while
  // "(1<2)<3" compares 1 with 3.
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
  // Works from left to right, so 8-3-2 is (8-3)-2 = 3.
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
  // Read below Sum, so 1+2*3 is 7. There is no division: a '/' stays unread and makes Calculate
  // fail.
  long Product() {
    long value = Number();
    while (Take("*")) value *= Number();
    return value;
  }
  // Reads a bracketed comparison or an integer whose minus sign stands directly before the digits.
  // A failure sets fFailed and returns 0; parsing goes on, and Calculate looks at the flag at the
  // end.
  long Number() {
    Blanks();
    if (Take("(")) {
      const long value = Comparison();
      if (!Take(")")) fFailed = true;
      return value;
    }
    const size_t begin = fPosition;
    if (fPosition < fExpression.size() && fExpression[fPosition] == '-') ++fPosition;
    while (fPosition < fExpression.size() && std::isdigit(static_cast<unsigned char>(fExpression[fPosition]))) {
      ++fPosition;
    }
    // Nothing was read, or only a minus sign.
    if (fPosition == begin || (fPosition == begin + 1 && fExpression[begin] == '-')) {
      fFailed = true;
      return 0;
    }
    return std::strtol(fExpression.c_str() + begin, nullptr, 10);
  }

  // Parser state of the expression being calculated, shared by all nested calls; one engine can
  // therefore not calculate on two threads at once.
  std::string fExpression;
  size_t fPosition = 0;
  bool fFailed = false;
};

// Opens a file of the disk as the resource cache does.
inline std::unique_ptr<system::DataFile> OpenDataFile(const std::string& path) {
  auto file = std::make_unique<system::DataFile>();
  // Any failure to open becomes null, without an error being recorded here.
  if (file->Open(path.c_str(), system::DataFile::kReadWhole) != 0) return nullptr;
  file->SetPath(path.c_str());
  return file;
}

// A file object over text, named path (whose extension matters).
inline std::unique_ptr<system::DataFile> MemoryDataFile(const std::string& path, const std::string& text) {
  // The extra byte keeps the allocation above zero for empty text; it is left unset and not
  // counted in the size passed on.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(block, text.data(), text.size());
  auto file = std::make_unique<system::DataFile>(block, text.size());
  file->SetPath(path.c_str());
  return file;
}

// Application files of one folder, loaded once each like the cache does.
class FolderFiles {
 public:
  static FolderFiles& Instance() {
    static FolderFiles files;
    return files;
  }
  // Must run before files of another folder are asked for. Files already handed out live on
  // through their own shared pointers.
  void Reset(const std::string& folder) {
    std::lock_guard<std::mutex> lock(fMutex);
    fFolder = folder;
    fFiles.clear();
  }
  // Static, so that its address can serve as the callback given to ProvidedFiles.
  static std::shared_ptr<ActionFile> Provide(Request* request, const ZoText& path, ZoText& resolved,
                                             ZoText& directory) {
    return Instance().Get(request, path, resolved, directory);
  }

 private:
  std::shared_ptr<ActionFile> Get(Request* request, const ZoText& path, ZoText& resolved, ZoText& directory) {
    // Held during loading as well, so two requests for one path cannot both load it.
    std::lock_guard<std::mutex> lock(fMutex);
    // Joining with an absolute path drops the folder and uses that path alone.
    const std::string full = (std::filesystem::path(fFolder) / path.GetTextEx()).string();
    auto cached = fFiles.find(full);
    std::shared_ptr<ActionFile> file;
    if (cached != fFiles.end()) {
      file = cached->second;
    } else {
      std::unique_ptr<system::DataFile> data = OpenDataFile(full);
      if (!data) return nullptr;
      file = std::make_shared<ActionFile>(ActionFile::kNotRead, test::ActionKinds());
      const int result = file->Load(data.get(), request, true, true);
      // -510 is accepted: the file is cached and returned with an empty action tree. Other
      // failures are recorded and not cached, so the next request loads the file again.
      if (result == -510) {
        file->SetActionTree(nullptr);
      } else if (result != 0) {
        RecordError(request, result);
        return nullptr;
      }
      fFiles[full] = file;
    }
    // The output arguments are set only on success. The directory is the base folder even when the
    // path names a subfolder.
    resolved = full.c_str();
    directory = (fFolder + "/").c_str();
    return file;
  }

  std::mutex fMutex;
  std::string fFolder;
  std::map<std::string, std::shared_ptr<ActionFile>> fFiles;
};

// Installs the framework, the engine stand-in and the folder's files for
// one test, and makes its requests.
class Harness {
 public:
  // The body runs after all members exist, so engine and files can be linked although engine is
  // declared after application.
  explicit Harness(const std::string& folder = "") {
    application.engine = &engine;
    FolderFiles::Instance().Reset(folder);
    application.files = &files;
  }
  // A copy's application would still point to the engine and files of the original.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::unique_ptr<ZafRequest> NewRequest() { return std::make_unique<ZafRequest>(application); }
  void SetFolder(const std::string& folder) { FolderFiles::Instance().Reset(folder); }

  test::ProvidedFiles files{&FolderFiles::Provide};
  ZafApplication application;
  FakeEngine engine;
};

}  // namespace quorvel::zaf::testing
