// The examples of README.md and docs/*.md, served by the running program as
// a newcomer serves a site (scripts/run with a site folder), and compared
// with the output the documents show.
//
// A document marks an example with an HTML comment on the line before a
// fenced block (both may be indented, inside a list item):
//   <!-- example file=PATH -->       the block is the file PATH of the site
//                                    (a copy of sample/site); PATH under
//                                    configuration/ is a file of the
//                                    configuration directory, and
//                                    configuration/server.ini lines are added
//                                    to the server's stanza
//   <!-- example get=URL -->         the block is the body the URL answers
//   <!-- example post=URL data=A=1&B=2 -->   the same for a posted form
//   <!-- example post=URL body=PATH -->      the same for the site's file
//                                    PATH posted as text/xml (a SOAP call)
// with status=N (default 200) and match=part (the block is one piece of the
// body) as options. Lines of white space only are not compared, nor white
// space at the ends of lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct Example {
  std::string document;  // docs/x.md
  int line = 0;          // of the marker
  std::map<std::string, std::string> options;
  std::string block;
  std::string Where() const { return document + ":" + std::to_string(line); }
};

std::vector<std::string> Documents() {
  std::vector<std::string> documents = {"README.md"};
  for (const auto& entry : fs::directory_iterator(QUORVEL_SOURCE_DIR "/docs"))
    if (entry.path().extension() == ".md") documents.push_back("docs/" + entry.path().filename().string());
  std::sort(documents.begin(), documents.end());
  return documents;
}

// name=value pairs; a value in double quotes may hold blanks.
std::map<std::string, std::string> Options(const std::string& text) {
  std::map<std::string, std::string> options;
  const std::regex pair(R"(([a-z]+)=(\"[^\"]*\"|\S+))");
  for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
    std::string value = (*it)[2];
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    options[(*it)[1]] = value;
  }
  return options;
}

// Every marked example, in order; a marker without its block is a problem.
std::vector<Example> Examples(std::vector<std::string>& problems) {
  std::vector<Example> examples;
  const std::regex marker(R"(^\s*<!-- example (.*) -->\s*$)");
  for (const std::string& document : Documents()) {
    std::istringstream in(test::ReadFile(QUORVEL_SOURCE_DIR "/" + document));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch found;
      if (!std::regex_match(lines[i], found, marker)) continue;
      Example example{document, static_cast<int>(i + 1), Options(found[1]), ""};
      size_t at = i + 1;
      while (at < lines.size() && lines[at].find_first_not_of(" \t") == std::string::npos) ++at;
      // A block inside a list item is indented; its lines lose that indent.
      const size_t indent = at < lines.size() ? lines[at].find_first_not_of(' ') : 0;
      if (at >= lines.size() || lines[at].compare(indent, 3, "```") != 0) {
        problems.push_back(example.Where() + ": no fenced block after the marker");
        continue;
      }
      const std::string fence = std::string(indent, ' ') + "```";
      size_t end = at + 1;
      while (end < lines.size() && lines[end] != fence) ++end;
      if (end >= lines.size()) {
        problems.push_back(example.Where() + ": the block does not end");
        continue;
      }
      for (size_t k = at + 1; k < end; ++k)
        example.block += lines[k].substr(std::min(indent, lines[k].find_first_not_of(' '))) + "\n";
      examples.push_back(example);
      i = end;
    }
  }
  return examples;
}

// Without the lines of white space only and the white space at line ends.
std::string Compared(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) out += line + "\n";
  }
  return out;
}

class DocumentedExamples : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // The site: the sample site with the documents' files over it; the
  // configuration files the documents show; then scripts/run.
  void Start(const std::vector<Example>& examples) {
    fs::copy(QUORVEL_SOURCE_DIR "/sample/site", site_, fs::copy_options::recursive);
    fs::create_directories(config_);
    std::string stanza;
    std::map<std::string, std::string> written;
    for (const Example& example : examples) {
      if (!example.options.count("file")) continue;
      const std::string& path = example.options.at("file");
      ASSERT_EQ(path.find(".."), std::string::npos) << example.Where();
      if (path == "configuration/server.ini") {
        stanza += example.block;
        continue;
      }
      // Two documents that show one file show the same file.
      const auto [kept, added] = written.emplace(path, example.block);
      ASSERT_TRUE(added || kept->second == example.block) << example.Where() << ": another text for " << path;
      const fs::path target = path.rfind("configuration/", 0) == 0 ? fs::path(run_) / path : fs::path(site_) / path;
      fs::create_directories(target.parent_path());
      test::WriteFile(target, example.block);
    }
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          http_ = ports[1];
          test::WriteFile(config_ + "/server.ini",
                          "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nLISTENERPORT=" +
                              std::to_string(ports[0]) + "\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http_) + "\nHTTPSSWITCH=off\nTHREADPOOLSIZE=4\nLOGGINGLEVEL=2\n" + stanza);
          fs::remove(config_ + "/clients.ini");
          return std::make_unique<test::ServerProgram>(
              QUORVEL_SOURCE_DIR "/scripts/run", std::vector<std::string>{"--no-build", site_, "--", "-c", name_},
              dir_.file("out" + std::to_string(++starts_)), "",
              std::vector<std::string>{"QUORVEL_RUN_DIR=" + run_, "QUORVEL_BUILD_DIR=" QUORVEL_BUILD_DIR});
        },
        90);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  // Status line's number and body.
  std::pair<int, std::string> Fetch(const std::string& path, const std::string& options) {
    const std::string url = "http://127.0.0.1:" + std::to_string(http_) + (path[0] == '/' ? "" : "/") + path;
    const std::string raw = test::RunCommand("curl -s -i --max-time 60 " + options + " " + test::ShellQuoted(url));
    const size_t end = raw.find("\r\n\r\n");
    const int status = raw.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(raw.c_str() + 9) : 0;
    return {status, end == std::string::npos ? "" : raw.substr(end + 4)};
  }

  test::TempDir dir_;
  const std::string site_ = dir_.file("site");
  const std::string run_ = dir_.file("run");
  const std::string config_ = run_ + "/configuration";
  const std::string name_ = "Documented " + std::to_string(getpid());
  std::unique_ptr<test::ServerProgram> server_;
  int http_ = 0, starts_ = 0;
};

TEST_F(DocumentedExamples, AnswerAsTheDocumentsShow) {
  std::vector<std::string> problems;
  const std::vector<Example> examples = Examples(problems);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  Start(examples);
  int requests = 0;
  for (const Example& example : examples) {
    const bool get = example.options.count("get") > 0, post = example.options.count("post") > 0;
    if (!get && !post) {
      EXPECT_TRUE(example.options.count("file")) << example.Where() << ": neither file, get nor post";
      continue;
    }
    std::string options;
    if (post && example.options.count("body")) {
      options = " -H 'Content-Type: text/xml; charset=utf-8' --data-binary @" +
                test::ShellQuoted(site_ + "/" + example.options.at("body"));
    } else if (post) {
      std::istringstream fields(example.options.count("data") ? example.options.at("data") : "");
      for (std::string field; std::getline(fields, field, '&');) options += " --data " + test::ShellQuoted(field);
    }
    const auto [status, body] = Fetch(example.options.at(get ? "get" : "post"), options);
    ++requests;
    const int expected = example.options.count("status") ? std::stoi(example.options.at("status")) : 200;
    EXPECT_EQ(status, expected) << example.Where() << "\n" << body;
    const std::string shown = Compared(example.block), served = Compared(body);
    if (example.options.count("match") && example.options.at("match") == "part") {
      EXPECT_NE(served.find(shown), std::string::npos) << example.Where() << ": the page holds no\n"
                                                       << shown << "but is\n"
                                                       << served;
    } else {
      EXPECT_EQ(served, shown) << example.Where();
    }
    // No metatag is left unevaluated where a document shows output.
    EXPECT_EQ(served.find("<@"), std::string::npos) << example.Where() << "\n" << served;
  }
  EXPECT_GE(requests, 10) << "the documents lost their examples";
}

// The anchors of a document's headings, as a Markdown viewer makes them:
// lower case, blanks as hyphens, other punctuation left out.
std::vector<std::string> Anchors(const std::string& text) {
  std::vector<std::string> anchors;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.empty() || line[0] != '#') continue;
    const std::string title = line.substr(line.find_first_not_of('#'));
    std::string anchor;
    for (const char c : title) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(c));
      else if (c == ' ' && !anchor.empty()) anchor += '-';
    }
    anchors.push_back(anchor);
  }
  return anchors;
}

// Links between the documents lead to documents, and headings, that exist.
TEST(DocumentLinks, LeadToExistingFilesAndHeadings) {
  const std::regex link(R"(\]\(([^)#:]*)(#([^)]*))?\))");
  for (const std::string& document : Documents()) {
    const std::string text = test::ReadFile(QUORVEL_SOURCE_DIR "/" + document);
    const fs::path base = fs::path(QUORVEL_SOURCE_DIR "/" + document).parent_path();
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const fs::path target = (*it)[1].str().empty() ? fs::path(QUORVEL_SOURCE_DIR "/" + document) : base / (*it)[1].str();
      if (!fs::exists(target)) {
        ADD_FAILURE() << document << " links " << (*it)[0];
        continue;
      }
      if ((*it)[3].matched) {
        const std::vector<std::string> anchors = Anchors(test::ReadFile(target));
        EXPECT_NE(std::find(anchors.begin(), anchors.end(), (*it)[3].str()), anchors.end())
            << document << " links " << (*it)[0] << ", a heading " << target.filename() << " lacks";
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
