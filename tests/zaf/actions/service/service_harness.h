#pragma once
// Application files served through the whole request road (action loop,
// generators, result texts) with the real tag engine and an application
// that has an e-mail service; what each request recorded is kept before
// the request is cleared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data_source/data_source_service.h"
#include "email/email_service.h"
#include "request/test_application.h"
#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/provided_files.h"
#include "system/data_file.h"
#include "variable/array.h"
#include "variable/variable_store_service.h"
#include "zaf/action_file.h"
#include "zaf/action_node.h"
#include "zaf/file_provider.h"

namespace quorvel::zaf::servicetest {

inline std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}

inline std::shared_ptr<zaf::ActionFile> ProvideFile(Request* request, const ZoText& path, ZoText& resolved,
                                                    ZoText& directory) {
  const auto it = Files().find(path.GetTextEx());
  if (it == Files().end()) return nullptr;
  char* block = static_cast<char*>(std::malloc(it->second.size() + 1));
  std::memcpy(block, it->second.data(), it->second.size());
  system::DataFile data(block, it->second.size());
  data.SetPath(it->first.c_str());
  auto file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
  if (file->Load(&data, request, true, true) != 0) return nullptr;
  resolved = path;
  directory = "/";
  return file;
}

// One action element of a file: its XML (without the ID, which the file
// gives) and the result text shown after it ran.
struct FileAction {
  std::string element;  // e.g. "MailAction"
  std::string content;  // the element's children
  std::string output;   // result text (metatags allowed)
};

// An application file running the actions in order.
inline std::string MakeFile(const std::vector<FileAction>& actions) {
  std::string program, list, outputs;
  int n = 0;
  for (const FileAction& action : actions) {
    const std::string id = "A" + std::to_string(++n);
    program += "<ActionRef Ref=\"" + id + "\"/>";
    list += "<" + action.element + " ID=\"" + id + "\">" + action.content + "<ResultsOutput Ref=\"O." + id +
            "\"/></" + action.element + ">";
    outputs += "<Output ID=\"O." + id + "\" Type=\"HTML\"><![CDATA[" + action.output + "]]></Output>";
  }
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\" Title=\"T\"><Program>" +
         program + "</Program><Actions>" + list + "</Actions><Outputs>" + outputs + "</Outputs></ZAF>";
}

// Loads a file's text with the server's action kinds; 0 or the loader's code.
inline int LoadFile(zaf::ActionFile& file, const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(block, text.data(), text.size());
  system::DataFile data(block, text.size());
  data.SetPath("/loaded.zaf");
  return file.Load(&data, nullptr, true, true);
}

// The specification of action n (from 1) of a loaded file.
inline const zaf::Action::Specification* ActionOf(const zaf::ActionFile& file, int n) {
  const zaf::ActionNode* node = file.FindAction(ZoText(("A" + std::to_string(n)).c_str()));
  return node != nullptr ? node->Spec() : nullptr;
}

// The mail and data-source services, as the server's application holds
// them.
class ServiceApplication : public test::TestApplication {
 public:
  ServiceApplication() {
    mail.Initialize();
    data_source::RegisterBuiltInKinds(sources.Kinds());
    sources.Initialize();
    dataSources = &sources;
  }
  ~ServiceApplication() override {
    sources.Deinitialize();
    mail.Deinitialize();
  }
  email::EmailService* GetEmailService() override { return &mail; }

  email::EmailService mail;
  data_source::DataSourceService sources;
};

// A request that lets the test look at it after its actions ran, before
// its request scope and errors are cleared.
class ServiceRequest : public test::WithActionRun<test::OfflineRequest> {
 public:
  explicit ServiceRequest(RequestApplication& application) : WithActionRun(application) {}
  void ProcessRequest() override {
    errors.clear();
    messages.clear();
    Request::ProcessRequest();
    Capture();
    if (after) after(*this);
  }
  // The error page takes the errors it shows: they are kept before.
  void GetErrorPageTemplate(ZoText& out) override {
    Capture();
    Request::GetErrorPageTemplate(out);
  }

  std::vector<std::pair<int, std::string>> errors;  // code and detail
  std::vector<std::string> messages;                 // first and formatted message of each
  std::function<void(ServiceRequest&)> after;

 private:
  void Capture() {
    if (GetErrorCount() == 0) return;
    errors.clear();
    messages.clear();
    for (size_t i = 0; i < GetErrorCount(); ++i) {
      errors.emplace_back(GetError(i)->number1, GetError(i)->message2.GetTextEx());
      messages.emplace_back(std::string(GetError(i)->message1.GetTextEx()) + " | " +
                            GetError(i)->errorMessage.GetTextEx());
    }
  }
};

// The cells of an array variable, row 0 (names) included; empty when the
// variable is no array.
inline std::vector<std::vector<std::string>> ArrayCells(Request& request, const char* name,
                                                        const char* scope = "request") {
  std::vector<std::vector<std::string>> cells;
  variable::Variable* found = request.GetVariableService()->FindVariable(ZoText(name), ZoText(scope), &request);
  if (found != nullptr && found->GetType() == variable::kKindArray) {
    const auto& array = static_cast<const variable::Array&>(*found);
    for (size_t row = 0; row <= array.GetRows(); ++row) {
      cells.emplace_back();
      for (size_t column = 1; column <= array.GetColumns(); ++column) {
        ZoText cell;
        array.GetCellText(row, column, cell);
        cells.back().emplace_back(cell.GetTextEx(), cell.GetSize());
      }
    }
  }
  variable::ReleaseVariable(found);
  return cells;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    application_.files = &files_;
    test::UseTagEngine(application_);
    request_ = std::make_unique<ServiceRequest>(application_);
    BindCurrentRequest(request_.get());
  }
  ~ServiceTest() override {
    BindCurrentRequest(nullptr);
    request_.reset();
    Files().clear();
  }

  // Serves the actions as one file; the page the client got.
  std::string Run(const std::vector<FileAction>& actions,
                  std::function<void(ServiceRequest&)> after = nullptr) {
    return RunText(MakeFile(actions), std::move(after));
  }

  // Serves an application file's text.
  std::string RunText(const std::string& text, std::function<void(ServiceRequest&)> after = nullptr) {
    static int files = 0;
    const std::string path = "/service" + std::to_string(++files) + ".zaf";
    Files()[path] = text;
    request_->after = std::move(after);
    request_->sent.clear();
    request_->SetRequestAttribute(kAttrPathArgs, path.data(), path.size());
    request_->SetRequestAttribute(kAttrMethod, "GET", 3);
    request_->Serve();
    return request_->sent;
  }

  std::vector<int> ErrorCodes() const {
    std::vector<int> codes;
    for (const auto& e : request_->errors) codes.push_back(e.first);
    return codes;
  }
  bool HasError(int code) const {
    for (const auto& e : request_->errors)
      if (e.first == code) return true;
    return false;
  }
  // Whether an error's first message or detail holds the text.
  bool Mentions(const std::string& text) const {
    for (size_t i = 0; i < request_->errors.size(); ++i) {
      if (request_->errors[i].second.find(text) != std::string::npos) return true;
      if (i < request_->messages.size() && request_->messages[i].find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string Detail(int code) const {
    for (const auto& e : request_->errors)
      if (e.first == code) return e.second;
    return "";
  }

  test::ProvidedFiles files_{&ProvideFile};
  ServiceApplication application_;
  std::unique_ptr<ServiceRequest> request_;
};

}  // namespace quorvel::zaf::servicetest
