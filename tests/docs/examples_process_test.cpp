// The examples of README.md and docs/*.md (documented_examples.h; how to
// mark one is in docs/testing.md): the commands that start a site as a
// newcomer does (scripts/run with a site folder), the site's and the
// configuration's files, the commands typed while it runs and the answers
// the documents show, also through a private Apache with the documents'
// quorvel.conf. test_install_process runs the examples of an installation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "documented_examples.h"
#include "server/program_process.h"
#include "support/apache_peer.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::DocumentedExample;

// The kinds of example and the test that runs each (docs/testing.md).
const std::vector<std::string> kKinds = {"file", "get", "post", "start", "sh",
                                         // test_install_process
                                         "install", "installed", "edit",
                                         // cannot run here; the reason is the value
                                         "untested"};

std::vector<DocumentedExample> Examples() {
  std::vector<std::string> problems;
  return test::MarkedExamples(QUORVEL_SOURCE_DIR, problems);
}

// The value of a key in the file's text (the server's stanza is its last).
std::string Setting(const std::string& text, const std::string& key) {
  std::smatch found;
  return std::regex_search(text, found, std::regex("(^|\n)" + key + "=([^\n]*)")) ? found[2].str() : "";
}

class DocumentedExamples : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // The configuration files the documents show (the ports of clients.ini
  // are the test's), then the commands that start the server as a newcomer
  // does: in a stand-in for the checkout whose scripts/run is the real one
  // with --no-build, with a home of their own. The site's files go into the
  // folder they serve; then the other commands run there.
  void Start(const std::vector<DocumentedExample>& examples) {
    std::string stanza, commands;
    std::map<std::string, std::string> configuration, site;
    for (const DocumentedExample& example : examples) {
      if (example.Has("start")) {
        ASSERT_TRUE(commands.empty()) << example.Where() << ": one block starts the server";
        commands = example.block;
      }
      if (!example.Has("file")) continue;
      const std::string path = example.Option("file");
      ASSERT_EQ(path.find(".."), std::string::npos) << example.Where();
      if (path == "configuration/server.ini") {
        stanza += example.block;
        continue;
      }
      // Two documents that show one file show the same file.
      auto& files = path.rfind("configuration/", 0) == 0 ? configuration : site;
      const auto [kept, added] = files.emplace(path, example.block);
      ASSERT_TRUE(added || kept->second == example.block) << example.Where() << ": another text for " << path;
    }
    ASSERT_FALSE(commands.empty()) << "no block marked start";
    // Its last command is the server; the shell gives way to it.
    commands.erase(commands.find_last_not_of("\n") + 1);
    const size_t last = commands.rfind('\n') == std::string::npos ? 0 : commands.rfind('\n') + 1;
    commands.insert(last, "exec ");

    fs::create_directories(checkout_ + "/scripts");
    fs::create_symlink(QUORVEL_SOURCE_DIR "/sample", checkout_ + "/sample");
    fs::create_symlink(run_, checkout_ + "/run");
    test::WriteFile(checkout_ + "/scripts/run", "#!/bin/sh\nexec " + test::ShellQuoted(QUORVEL_SOURCE_DIR "/scripts/run") +
                                                    " --no-build \"$@\" -- -c " + test::ShellQuoted(name_) + "\n");
    fs::permissions(checkout_ + "/scripts/run", fs::perms::owner_all);
    server_ = test::StartOnFreePorts(
        3,
        [&](const std::vector<int>& ports) {
          http_ = ports[1];
          fs::remove_all(run_);
          fs::remove_all(home_);
          fs::create_directories(config_);
          fs::create_directories(home_);
          test::WriteFile(config_ + "/server.ini",
                          "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nLISTENERPORT=" +
                              std::to_string(ports[0]) + "\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http_) + "\nHTTPSSWITCH=off\nTHREADPOOLSIZE=4\nLOGGINGLEVEL=2\n" + stanza);
          // The documents' ports stand for the test's: 18170 the server's,
          // 18171 one where nothing listens.
          for (const auto& [path, text] : configuration)
            test::WriteFile(fs::path(run_) / path, test::Replaced(test::Replaced(text, "18170", std::to_string(ports[0])),
                                                                  "18171", std::to_string(ports[2])));
          return std::make_unique<test::ServerProgram>(
              "/bin/sh", std::vector<std::string>{"-c", "set -e\ncd " + test::ShellQuoted(checkout_) + "\n" + commands},
              dir_.file("out" + std::to_string(++starts_)), "",
              std::vector<std::string>{"HOME=" + home_, "QUORVEL_RUN_DIR=" + run_,
                                       "QUORVEL_BUILD_DIR=" QUORVEL_BUILD_DIR});
        },
        90);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
    const std::string root = Setting(test::ReadFile(config_ + "/server.ini"), "HTTPDOCUMENTROOT");
    ASSERT_EQ(root.rfind(home_ + "/", 0), 0u) << "the site is a folder of the newcomer's own: " << root;
    for (const auto& [path, text] : site) {
      fs::create_directories((fs::path(root) / path).parent_path());
      test::WriteFile(fs::path(root) / path, text);
    }
    site_ = root;
    // The commands a newcomer types while the server runs, in the checkout.
    for (const DocumentedExample& example : examples) {
      if (!example.Has("sh")) continue;
      const std::string output = test::RunCommand(
          "cd " + test::ShellQuoted(checkout_) + " && HOME=" + test::ShellQuoted(home_) +
          " PATH=" + test::ShellQuoted(QUORVEL_BUILD_DIR "/src") + ":\"$PATH\" bash -e -o pipefail -c " +
          test::ShellQuoted(example.block) + " 2>&1; echo \"[status=$?]\"");
      EXPECT_NE(output.find("[status=0]"), std::string::npos) << example.Where() << "\n" << example.block << output;
    }
  }

  // Status line's number and body, from the embedded listener or base.
  std::pair<int, std::string> Fetch(const std::string& path, const std::string& options, std::string base = "") {
    if (base.empty()) base = "http://127.0.0.1:" + std::to_string(http_);
    const std::string url = base + (path[0] == '/' ? "" : "/") + path;
    const std::string raw = test::RunCommand("curl -s -i --max-time 60 " + options + " " + test::ShellQuoted(url));
    const size_t end = raw.find("\r\n\r\n");
    const int status = raw.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(raw.c_str() + 9) : 0;
    return {status, end == std::string::npos ? "" : raw.substr(end + 4)};
  }

  test::TempDir dir_;
  const std::string checkout_ = dir_.file("checkout");
  const std::string home_ = dir_.file("home");
  const std::string run_ = dir_.file("run");
  const std::string config_ = run_ + "/configuration";
  const std::string name_ = "Documented " + std::to_string(getpid());
  std::string site_;
  std::unique_ptr<test::ServerProgram> server_;
  int http_ = 0, starts_ = 0;
};

// Every block is an example of a known kind or says why it cannot run here;
// those are listed.
TEST(DocumentedBlocks, AreExamplesOrSayWhyNot) {
  std::vector<std::string> problems;
  const std::vector<DocumentedExample> examples = test::MarkedExamples(QUORVEL_SOURCE_DIR, problems);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  for (const DocumentedExample& example : examples) {
    const int kinds = static_cast<int>(std::count_if(kKinds.begin(), kKinds.end(), [&](const std::string& kind) {
      return example.Has(kind);
    }));
    EXPECT_EQ(kinds, 1) << example.Where() << ": one of file, get, post, start, sh, install, installed, edit, untested";
    if (example.Has("untested")) {
      EXPECT_FALSE(example.Option("untested").empty()) << example.Where() << ": untested=\"why\"";
      std::cout << "not run: " << example.Where() << ": " << example.Option("untested") << "\n";
    }
  }
  EXPECT_GE(examples.size(), 50u) << "the documents lost their examples";
}

TEST_F(DocumentedExamples, AnswerAsTheDocumentsShow) {
  const std::vector<DocumentedExample> examples = Examples();
  Start(examples);
  int requests = 0;
  for (const DocumentedExample& example : examples) {
    const bool get = example.Has("get"), post = example.Has("post");
    if (!get && !post) continue;
    std::string options;
    if (post && example.Has("body")) {
      options = " -H 'Content-Type: text/xml; charset=utf-8' --data-binary @" +
                test::ShellQuoted(site_ + "/" + example.Option("body"));
    } else if (post) {
      std::istringstream fields(example.Option("data"));
      for (std::string field; std::getline(fields, field, '&');) options += " --data " + test::ShellQuoted(field);
    }
    const auto [status, body] = Fetch(example.Option(get ? "get" : "post"), options);
    ++requests;
    const int expected = example.Has("status") ? std::stoi(example.Option("status")) : 200;
    EXPECT_EQ(status, expected) << example.Where() << "\n" << body;
    EXPECT_TRUE(test::ShowsText(example, example.block, body))
        << example.Where() << ": the document shows\n"
        << test::ComparedText(example.block) << "but the server answers\n"
        << test::ComparedText(body);
    // No metatag is left unevaluated where a document shows output.
    EXPECT_EQ(body.find("<@"), std::string::npos) << example.Where() << "\n" << body;
  }
  EXPECT_GE(requests, 10) << "the documents lost their examples";
#ifdef QUORVEL_APACHE_MODULE
  // A private Apache with the documents' quorvel.conf in front of the same
  // server, through the apache stanza of their clients.ini (its second
  // server is one where nothing listens): the README's pages answer as
  // shown, and include files are refused.
  const auto conf = std::find_if(examples.begin(), examples.end(), [](const DocumentedExample& example) {
    return example.Option("installed") == "etc/apache2/mods-available/quorvel.conf";
  });
  ASSERT_NE(conf, examples.end()) << "the documents show no quorvel.conf";
  const std::string apacheDir = dir_.file("apache");
  fs::create_directories(apacheDir);
  test::WriteFile(apacheDir + "/quorvel.conf", conf->block);
  // Apache's children (www-data, when the tests run as root) read the site
  // and clients.ini.
  fs::permissions(dir_.str(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  setenv("QUORVEL_REGISTRY", (run_ + "/registry.ini").c_str(), 1);
  test::ApachePeer apache(apacheDir, "LoadModule QuorvelModule " QUORVEL_APACHE_MODULE "\nInclude " + apacheDir +
                                         "/quorvel.conf\nDocumentRoot \"" + site_ + "\"\n<Directory \"" + site_ +
                                         "\">\n  Require all granted\n</Directory>\n");
  ASSERT_TRUE(apache.Start()) << apache.ErrorLog() << apache.Err();
  const std::string base = apache.Url("");
  int throughApache = 0;
  for (const DocumentedExample& example : examples) {
    if (example.document != "README.md" || !example.Has("get")) continue;
    const auto [status, body] = Fetch(example.Option("get"), "", base);
    ++throughApache;
    EXPECT_EQ(status, 200) << example.Where() << "\n" << body << apache.ErrorLog();
    EXPECT_TRUE(test::ShowsText(example, example.block, body)) << example.Where() << " through Apache:\n" << body;
  }
  EXPECT_GE(throughApache, 2);
  EXPECT_EQ(Fetch("/footer.inc", "", base).first, 403);
  EXPECT_EQ(apache.Stop(), 0);
#endif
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
  for (const std::string& document : test::Documents(QUORVEL_SOURCE_DIR)) {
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
