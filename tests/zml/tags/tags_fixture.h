#pragma once
// A request without a connection over a real variable store service, with
// every built-in tag registered, so that pages can be evaluated through
// the engine and their output, errors and variables checked.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datetime/yvmts.h"
#include "server/worker.h"
#include "support/request_stand_ins.h"
#include "support/tag_engine.h"
#include "variable/array.h"
#include "variable/variable_store.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/xml_libraries.h"
#include "zml/engine.h"
#include "zml/substitute.h"
#include "zml/tags/built_in_tags.h"

namespace quorvel::tagstest {

class TagsApplication : public test::StoreApplication {
public:
  // The default settings and the engine with every built-in tag (below).
  TagsApplication();

  void WriteLog(const ZoData& line, bool) override {
    log.emplace_back(line.GetData(), line.GetUsableDataSize());
  }

  std::vector<std::string> log;
};

// Runs test code inside one served request, so that the request's scope
// keys exist.
class TagsRequest : public test::UnconnectedRequest {
public:
  explicit TagsRequest(RequestApplication& application) : UnconnectedRequest(application) {}
  void ReadRequest() override {
    if (reader_) reader_(*this);
  }
  bool SendData(const ZoData& data) override {
    sent.emplace_back(data.GetData(), data.GetUsableDataSize());
    return true;
  }
  void ProcessRequest() override {
    DecimalChar() = ".";
    CurrencyChar() = "$";
    ThousandsChar() = ",";
    if (body_) body_(*this);
  }

  // reader fills the request's input before the user reference is read.
  void Run(std::function<void(TagsRequest&)> body,
           std::function<void(TagsRequest&)> reader = nullptr) {
    body_ = std::move(body);
    reader_ = std::move(reader);
    // The worker loop binds its request to the thread; so do the tests.
    BindCurrentRequest(this);
    server::Worker(*this).ServeOneRequest();
    BindCurrentRequest(nullptr);
    body_ = nullptr;
    reader_ = nullptr;
  }

  // The page evaluated as a template page is.
  std::string Substitute(const std::string& page) {
    ZoText text;
    text.SetEqualTo(page.data(), page.size(), 0);
    ::quorvel::SubstituteMetaTags(this, text, kWholeText, false, false, true, false);
    return std::string(text.GetTextEx(), text.GetUsableDataSize());
  }

  void SetVariable(const char* name, const char* value, const char* scope = "request") {
    GetVariableService()->AssignFromText(this, ZoText(name), ZoText(scope), ZoText(value));
  }
  std::string GetVariable(const char* name, const char* scope = "request") {
    ZoText out;
    GetVariableService()->GetVariableText(this, ZoText(name), ZoText(scope), out);
    return std::string(out.GetTextEx(), out.GetUsableDataSize());
  }

  // Stores an array in a scope: one data row per entry of rows; with
  // header set, the first entry gives the column names instead.
  void SetArray(const char* name, const std::vector<std::vector<std::string>>& rows,
                bool header = false, const char* scope = "request") {
    const size_t dataRows = rows.size() - (header && !rows.empty() ? 1 : 0);
    const size_t columns = rows.empty() ? 0 : rows.front().size();
    variable::Array array(name, "", nullptr, dataRows, columns);
    size_t r = header ? 0 : 1;
    for (const auto& row : rows) {
      for (size_t c = 0; c < row.size(); ++c) array.SetCell(r, c + 1, row[c].data(), row[c].size());
      ++r;
    }
    GetVariableService()->StoreVariable(this, ZoText(name), ZoText(scope), &array);
  }
  // An array as "names|a,b;c,d": the column names (when there are any) and
  // the data rows, columns 1 on; "(none)" when the variable is no array.
  std::string ArrayText(const char* name, const char* scope = "request") {
    variable::Variable* found =
        GetVariableService()->FindVariable(ZoText(name), ZoText(scope), this);
    if (found == nullptr || found->GetType() != variable::kKindArray) {
      ReleaseVariable(found);
      return "(none)";
    }
    const auto* array = static_cast<const variable::Array*>(found);
    const auto row = [array](size_t r) {
      std::string text;
      for (size_t c = 1; c <= array->GetColumns(); ++c) {
        if (c > 1) text += ",";
        text.append(array->GetCellData(r, c) != nullptr ? array->GetCellData(r, c) : "",
                    array->GetCellLength(r, c));
      }
      return text;
    };
    std::string text = row(0);
    text = text.find_first_not_of(',') == std::string::npos ? "" : text + "|";
    for (size_t r = 1; r <= array->GetRows(); ++r) {
      if (r > 1) text += ";";
      text += row(r);
    }
    ReleaseVariable(found);
    return text;
  }

  std::string DebugRows() const {
    const ZoData& rows = GetDebugRows();
    return std::string(rows.GetData() != nullptr ? rows.GetData() : "", rows.GetUsableDataSize());
  }

  std::vector<std::string> sent;

private:
  std::function<void(TagsRequest&)> body_;
  std::function<void(TagsRequest&)> reader_;
};

// An engine with every built-in tag and the given custom tag sets (null:
// none).
inline std::unique_ptr<zml::Engine> MakeTagsEngine(zml::CustomTagSets* customTags = nullptr) {
  static const bool started = [] {
    xml::dom3::InitializeXMLLibraries();
    YVMtsInitParsers();
    return true;
  }();
  (void)started;
  return test::MakeTagEngine(customTags);
}

// One such engine without custom tags per test program.
inline zml::Engine& StartTags() {
  static const std::unique_ptr<zml::Engine> engine = MakeTagsEngine();
  return *engine;
}

inline TagsApplication::TagsApplication() {
  engine = &StartTags();
  SetSystem("APREFIX", "<table>");
  SetSystem("ASUFFIX", "</table>");
  SetSystem("RPREFIX", "<tr>");
  SetSystem("RSUFFIX", "</tr>");
  SetSystem("CPREFIX", "<td>");
  SetSystem("CSUFFIX", "</td>");
  SetSystem("CDELIM", ",");
  SetSystem("RDELIM", ";");
}

// One page, what it must give, and the errors it must record.
struct PageCase {
  const char* page;
  const char* expected;
  std::vector<int> errors;
};

class TagsTest : public ::testing::Test {
protected:
  void SetUp() override { StartTags(); }

  // Evaluates each page in a request of its own; setup runs first in it.
  void CheckPages(const std::vector<PageCase>& cases,
                  const std::function<void(TagsRequest&)>& setup = nullptr) {
    for (const PageCase& c : cases) {
      std::string result;
      std::vector<int> errors;
      request.Run([&](TagsRequest& r) {
        if (setup) setup(r);
        result = r.Substitute(c.page);
        errors = r.ErrorCodes();
      });
      EXPECT_EQ(result, c.expected) << "page: " << c.page;
      EXPECT_EQ(errors, c.errors) << "page: " << c.page;
    }
  }

  TagsApplication application;
  TagsRequest request{application};
};

}  // namespace quorvel::tagstest
